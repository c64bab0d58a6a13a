#!/usr/bin/env node
// Two clients of one WebSocket URL: the first sends COUNT posts of PATH at
// once (func_id 1..COUNT); once its first answer is in, the second (the
// bystander) sends one GET text. Prints one JSON line and exits 0 when every
// post and the GET were answered:
//   {"order": true|false, "errors": [...], "bystander_after": n, "bystander": "..."}
// "order" says whether the posts were answered in the order sent,
// "bystander_after" how many posts had been answered when the bystander's
// answer came. Exits 1 on a connection error, 2 when not all answers come in
// time.
//
//   node ws-burst.js ws://127.0.0.1:PORT/ 1000 /a/b/command 'get /status' [timeout-ms]
'use strict';
const WebSocket = require('ws');

const [url, countArg, path, getText, timeoutArg] = process.argv.slice(2);
const count = Number(countArg);
if (!url || !(count > 0) || !path || !getText) {
  console.error('usage: ws-burst.js URL COUNT PATH GET_TEXT [TIMEOUT_MS]');
  process.exit(64);
}

const poster = new WebSocket(url);
const bystander = new WebSocket(url);
let opened = 0;
let answered = 0;
let order = true;
const errors = [];
let bystanderAfter = -1;
let bystanderAnswer = '';
let getSent = false;

const timer = setTimeout(() => {
  console.error(`ws-burst: ${answered} of ${count} posts answered, bystander after ${bystanderAfter}`);
  process.exit(2);
}, Number(timeoutArg || 60000));

function finishIfDone() {
  if (answered < count || bystanderAfter < 0)
    return;
  clearTimeout(timer);
  process.stdout.write(JSON.stringify({
    order, errors, bystander_after: bystanderAfter, bystander: bystanderAnswer,
  }) + '\n');
  poster.close(1000, 'done');
  bystander.close(1000, 'done');
  process.exitCode = 0;
}

function start() {
  if (++opened < 2)
    return;
  for (let id = 1; id <= count; ++id)
    poster.send(`post ${path}?func_id=${id} {}`);
}

poster.on('open', start);
bystander.on('open', start);
poster.on('message', (data) => {
  const answer = JSON.parse(data.toString('utf8'));
  const id = answer.parameters && answer.parameters.func_id;
  if (id !== answered + 1)
    order = false;
  ++answered;
  if (answer.error && errors.length < 5)
    errors.push(answer.error);
  if (!getSent) {
    getSent = true;
    bystander.send(getText);
  }
  finishIfDone();
});
bystander.on('message', (data) => {
  if (bystanderAfter >= 0)
    return;
  bystanderAfter = answered;
  bystanderAnswer = data.toString('utf8');
  finishIfDone();
});
for (const socket of [poster, bystander]) {
  socket.on('error', (error) => {
    console.error(`ws-burst: ${error.message}`);
    process.exit(1);
  });
}
