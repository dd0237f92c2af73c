// An SDK agent that answers every message with the mid-task disposition metadata, for the
// mid-task send tests. Runs with `node --input-type=module -e <this file's text>` from
// tests/peers/a2a, whose packages it imports.
//
//   --extension-uri URI   the disposition extension the card lists (required: false)
//
// The first text part picks the answer: "queue [reason]" rejects the message with the decision
// "queue"; anything else is answered on a new task with the decision "continue" and the text
// "got: <text>". Prints "listening http://127.0.0.1:PORT" once it serves; listens on 127.0.0.1
// only and ends with its standard input.

import express from 'express';
import { randomUUID } from 'node:crypto';
import { Role, TaskState } from '@a2a-js/sdk';
import { AgentEvent, DefaultRequestHandler, InMemoryTaskStore } from '@a2a-js/sdk/server';
import { agentCardHandler, jsonRpcHandler, UserBuilder } from '@a2a-js/sdk/server/express';

const args = process.argv.slice(1);
const at = args.indexOf('--extension-uri');
if (at < 0 || at + 1 >= args.length) {
  process.stderr.write('disposition peer: --extension-uri is required\n');
  process.exit(2);
}
const extensionUri = args[at + 1];
const HOST = '127.0.0.1';
const now = () => new Date().toISOString();
const textPart = (text) => ({ content: { $case: 'text', value: text }, mediaType: 'text/plain', filename: '', metadata: undefined });

class DispositionExecutor {
  async execute(ctx, bus) {
    const { taskId, contextId } = ctx;
    const msg = ctx.userMessage;
    const first = (msg?.parts ?? []).find((p) => p.content?.$case === 'text');
    const text = (first?.content.value ?? '').trim();
    const [word, ...rest] = text.split(/\s+/);
    const update = (state, metadata, message = undefined) =>
      bus.publish(AgentEvent.statusUpdate({ taskId, contextId, status: { state, message, timestamp: now() }, metadata }));

    bus.publish(
      AgentEvent.task({ id: taskId, contextId, status: { state: TaskState.TASK_STATE_SUBMITTED, timestamp: now() }, history: [msg], artifacts: [], metadata: {} }),
    );
    if (word === 'queue') {
      const disposition = { decision: 'queue', client_msg_id: msg.messageId };
      if (rest.length) disposition.reason = rest.join(' ');
      update(TaskState.TASK_STATE_REJECTED, { fleet_disposition: disposition });
      return;
    }
    update(TaskState.TASK_STATE_WORKING, { fleet_disposition: { decision: 'continue', client_msg_id: msg.messageId } });
    bus.publish(
      AgentEvent.artifactUpdate({
        taskId,
        contextId,
        artifact: { artifactId: randomUUID(), name: 'answer', description: '', parts: [textPart(`got: ${text}`)], metadata: undefined, extensions: [] },
        append: false,
        lastChunk: true,
        metadata: undefined,
      }),
    );
    update(TaskState.TASK_STATE_COMPLETED, { echo_message: msg.metadata ?? null });
  }

  async cancelTask() {}
}

const agentCard = {
  name: 'vantor-disposition-peer',
  description: 'Answers messages sent during a task with a disposition.',
  version: '0.1.0',
  supportedInterfaces: [
    { url: '', protocolBinding: 'JSONRPC', tenant: '', protocolVersion: '0.3' },
    { url: '', protocolBinding: 'JSONRPC', tenant: '', protocolVersion: '1.0' },
  ],
  provider: { organization: 'vantor tests', url: 'http://127.0.0.1/' },
  capabilities: {
    streaming: true,
    pushNotifications: false,
    extensions: [{ uri: extensionUri, description: 'Mid-task disposition.', required: false, params: undefined }],
  },
  securitySchemes: {},
  securityRequirements: [],
  defaultInputModes: ['text/plain'],
  defaultOutputModes: ['text/plain'],
  skills: [{ id: 'disposition', name: 'Disposition', description: 'queue [reason] | <anything>', tags: ['test'], examples: [], inputModes: [], outputModes: [], securityRequirements: [] }],
  signatures: [],
};

const requestHandler = new DefaultRequestHandler(agentCard, new InMemoryTaskStore(), new DispositionExecutor());
const app = express();
app.disable('x-powered-by');
app.use(
  '/.well-known/agent-card.json',
  agentCardHandler({ agentCardProvider: requestHandler, cache: { maxAge: 0 }, legacyCompat: { enabled: true } }),
);
app.use('/a2a', jsonRpcHandler({ requestHandler, userBuilder: UserBuilder.noAuthentication, legacyCompat: { enabled: true } }));

const server = app.listen(0, HOST, () => {
  const base = `http://${HOST}:${server.address().port}`;
  for (const intf of agentCard.supportedInterfaces) intf.url = `${base}/a2a`;
  process.stdout.write(`listening ${base}\n`);
});
server.on('error', (err) => {
  process.stderr.write(`disposition peer: ${err.message}\n`);
  process.exit(1);
});
const shutdown = () => {
  server.close(() => process.exit(0));
  server.closeAllConnections?.();
  setTimeout(() => process.exit(0), 2000).unref();
};
process.on('SIGTERM', shutdown);
process.on('SIGINT', shutdown);
process.stdin.on('end', shutdown);
process.stdin.on('error', shutdown);
process.stdin.resume();
