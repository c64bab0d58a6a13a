#!/usr/bin/env node
// Connects to a WebSocket URL, sends one text message, prints the first
// message that comes back (one line) and exits 0. Exits 1 on a connection
// error or a close before any answer, 2 when nothing comes back in time.
//
//   node ws-send.js ws://127.0.0.1:PORT/ 'get /status' [origin] [timeout-ms]
'use strict';
const WebSocket = require('ws');

const [url, text, origin, timeoutArg] = process.argv.slice(2);
if (!url || text === undefined) {
  console.error('usage: ws-send.js URL TEXT [ORIGIN] [TIMEOUT_MS]');
  process.exit(64);
}
const options = origin ? { origin } : {};
const socket = new WebSocket(url, options);
const timer = setTimeout(() => {
  console.error('ws-send: no answer');
  process.exit(2);
}, Number(timeoutArg || 10000));

socket.on('open', () => socket.send(text));
socket.on('message', (data) => {
  clearTimeout(timer);
  process.stdout.write(data.toString('utf8') + '\n');
  socket.close(1000, 'done');
  process.exitCode = 0;
});
socket.on('unexpected-response', (request, response) => {
  console.error(`ws-send: refused with HTTP ${response.statusCode}`);
  process.exit(1);
});
socket.on('error', (error) => {
  console.error(`ws-send: ${error.message}`);
  process.exit(1);
});
socket.on('close', () => {
  clearTimeout(timer);
  if (process.exitCode === undefined) {
    console.error('ws-send: closed without an answer');
    process.exit(1);
  }
});
