// A short Model Context Protocol session against the object-tree port through
// the stdio bridge: initialize, ping, tools/list and a tools/call per tool
// named. Prints one JSON line with what the server answered; exits non-zero
// on a failure.
//
//     node client.js <port> <tool name> <arguments as JSON> [<tool name> <arguments> ...]
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { fileURLToPath } from "node:url";
import path from "node:path";

const [port, ...callArguments] = process.argv.slice(2);
if (!port || callArguments.length === 0 || callArguments.length % 2 !== 0) {
  process.stderr.write("usage: node client.js <port> <tool name> <arguments as JSON> ...\n");
  process.exit(2);
}
const here = path.dirname(fileURLToPath(import.meta.url));
const options = { timeout: 10000 };

const transport = new StdioClientTransport({
  command: process.execPath,
  args: [path.join(here, "bridge.js"), port],
  stderr: "inherit",
});
const client = new Client({ name: "zov-mcp-test-client", version: "1.0.0" });

try {
  await client.connect(transport, options);
  const ping = await client.ping(options);
  const list = await client.listTools(undefined, options);
  const calls = [];
  for (let i = 0; i < callArguments.length; i += 2) {
    const name = callArguments[i];
    const args = JSON.parse(callArguments[i + 1]);
    calls.push(await client.callTool({ name, arguments: args }, undefined, options));
  }
  process.stdout.write(
      JSON.stringify({
          server : client.getServerVersion(),
          capabilities : client.getServerCapabilities(),
          ping,
          tools : list.tools.map((tool) => tool.name),
          annotations :
              Object.fromEntries(list.tools.map((tool) => [tool.name, tool.annotations ?? null])),
          schemas : Object.fromEntries(
              list.tools.map(
                  (tool) => [tool.name,
                             {description : tool.description, inputSchema : tool.inputSchema}]),
              ),
          calls,
      }) + "\n",
  );
  await client.close();
  process.exit(0);
} catch (error) {
  process.stderr.write(`client: ${error.stack || error}\n`);
  await client.close().catch(() => {});
  process.exit(1);
}
