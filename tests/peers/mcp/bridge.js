// A stdio bridge between a Model Context Protocol client and the object-tree
// port: each line read on standard input goes to the TCP connection, each
// NUL-terminated reply from the connection is written as one line on
// standard output.
//
//     node bridge.js <port> [host]
import net from "node:net";

const port = Number(process.argv[2]);
const host = process.argv[3] || "127.0.0.1";
if (!Number.isInteger(port) || port <= 0) {
  process.stderr.write("usage: node bridge.js <port> [host]\n");
  process.exit(2);
}

const socket = net.connect({ port, host });
let pendingInput = "";
let pendingReply = "";

process.stdin.setEncoding("utf8");
process.stdin.on("data", (chunk) => {
  pendingInput += chunk;
  let newline;
  while ((newline = pendingInput.indexOf("\n")) >= 0) {
    const line = pendingInput.slice(0, newline).trim();
    pendingInput = pendingInput.slice(newline + 1);
    if (line) socket.write(line + "\n");
  }
});
process.stdin.on("end", () => socket.end());

socket.setEncoding("utf8");
socket.on("data", (chunk) => {
  pendingReply += chunk;
  let nul;
  while ((nul = pendingReply.indexOf("\0")) >= 0) {
    const reply = pendingReply.slice(0, nul).trim();
    pendingReply = pendingReply.slice(nul + 1);
    if (reply) process.stdout.write(reply + "\n");
  }
});
socket.on("error", (error) => {
  process.stderr.write(`bridge: ${error.message}\n`);
  process.exit(1);
});
socket.on("close", () => process.exit(0));
