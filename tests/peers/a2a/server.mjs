#!/usr/bin/env node
// A2A test peer for the agent client's tests: a real @a2a-js/sdk server (its v0.3 JSON-RPC wire
// through legacyCompat) with a scripted executor.
//
//   node server.mjs [--port N] [--token T] [--rpc-path /a2a] [--stdin-lifeline]
//
// Prints exactly one line "listening http://127.0.0.1:PORT" on stdout once it accepts
// connections (port 0 picks a free one); diagnostics go to stderr. Listens on 127.0.0.1 only.
// SIGTERM or SIGINT ends it; with --stdin-lifeline so does the end of its standard input, so a
// test that dies does not leave the peer behind.
//
// The first text part of a message picks what the agent does:
//   "hello"            task: submitted, working, artifact "greeting" in the chunks "Hel", "lo",
//                      " world", completed
//   "slow [N]"         task: N "working" statuses "tick i/N", one every 200 ms (default 50),
//                      then completed; tasks/cancel ends it "canceled"
//   "fail [reason]"    task: failed; the status message says "simulated failure" with metadata
//                      reason_code (default "provider_error"); the reason
//                      "retained_source_unavailable" adds metadata.a2a_context_recovery
//   "meta"             task: the stream extensions the client reads (fleet_disposition, a2a_kind
//                      front, engine, progress, voice, provider_error, turn_receipt), artifacts
//                      "peer-consult", "recall", "files", cards in data parts, then completed
//   "message-only"     a single agent Message, no task
//   "need-input"       task: input-required; the next message on that taskId completes it
//   anything else      task: artifact "echo" with "echo: <text>" and a data part describing
//                      the parts and metadata received, then completed
// Every terminal status-update carries metadata.echo_message, the message metadata received.
//
// Routes besides the SDK's: PUT {rpc}/upload (201 {uri,mimeType,size}), GET {rpc}/files/:id,
// POST /prewarm (204), POST /oauth/token (client_credentials), and GET /debug/requests: the
// method, path and headers of every request so far, so tests can see what the client sent.

import express from 'express';
import { randomUUID } from 'node:crypto';
import { Role, TaskState } from '@a2a-js/sdk';
import { AgentEvent, DefaultRequestHandler, InMemoryTaskStore } from '@a2a-js/sdk/server';
import { agentCardHandler, jsonRpcHandler, UserBuilder } from '@a2a-js/sdk/server/express';

function parseArgs(argv) {
  const opts = { port: 0, token: null, rpcPath: '/a2a', stdinLifeline: false };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    const val = () => {
      if (i + 1 >= argv.length) throw new Error(`${a} needs a value`);
      return argv[++i];
    };
    if (a === '--port') opts.port = Number.parseInt(val(), 10);
    else if (a === '--token') opts.token = val();
    else if (a === '--rpc-path') opts.rpcPath = val();
    else if (a === '--stdin-lifeline') opts.stdinLifeline = true;
    else throw new Error(`unknown argument: ${a}`);
  }
  if (!Number.isInteger(opts.port) || opts.port < 0 || opts.port > 65535) {
    throw new Error('--port must be an integer 0..65535');
  }
  if (!opts.rpcPath.startsWith('/')) opts.rpcPath = `/${opts.rpcPath}`;
  return opts;
}

let opts;
try {
  opts = parseArgs(process.argv.slice(2));
} catch (err) {
  process.stderr.write(`a2a peer: ${err.message}\n`);
  process.exit(2);
}
const HOST = '127.0.0.1';
const rpcBase = opts.rpcPath.replace(/\/+$/, '');
let boundPort = 0;
const baseUrl = () => `http://${HOST}:${boundPort}`;

// ------------------------------------------------------------------ helpers (SDK v1.0 shapes)
const now = () => new Date().toISOString();
const part = (content, mediaType = '', filename = '', metadata = undefined) => ({
  content,
  mediaType,
  filename,
  metadata,
});
const textPart = (text) => part({ $case: 'text', value: text }, 'text/plain');
const dataPart = (value) => part({ $case: 'data', value }, 'application/json');
const urlPart = (url, mediaType, filename) => part({ $case: 'url', value: url }, mediaType, filename);
const agentMessage = ({ text, contextId, taskId = '', metadata = undefined }) => ({
  messageId: randomUUID(),
  contextId,
  taskId,
  role: Role.ROLE_AGENT,
  parts: [textPart(text)],
  metadata,
  extensions: [],
  referenceTaskIds: [],
});
const status = (state, message = undefined) => ({ state, message, timestamp: now() });
const sleep = (ms, rec) =>
  new Promise((resolve) => {
    const t = setTimeout(resolve, ms);
    if (rec) rec.wake = () => {
      clearTimeout(t);
      resolve();
    };
  });

function describeParts(parts) {
  return (parts ?? []).map((p) => {
    const c = p.content;
    if (c?.$case === 'text') return { kind: 'text', text: c.value };
    if (c?.$case === 'raw') return { kind: 'file', name: p.filename, mimeType: p.mediaType, bytes: c.value.length };
    if (c?.$case === 'url') return { kind: 'file', name: p.filename, mimeType: p.mediaType, uri: c.value };
    if (c?.$case === 'data') return { kind: 'data', data: c.value };
    return { kind: 'unknown' };
  });
}

function firstText(message) {
  const p = (message?.parts ?? []).find((x) => x.content?.$case === 'text');
  return (p?.content.value ?? '').trim();
}

// ---------------------------------------------------------------------------------- executor
class PeerExecutor {
  tasks = new Map(); // taskId -> { contextId, echo, canceled, wake }

  async execute(ctx, bus) {
    const { taskId, contextId } = ctx;
    const msg = ctx.userMessage;
    const text = firstText(msg);
    const echo = { echo_message: msg.metadata ?? null };
    const rec = { contextId, echo, canceled: false, wake: null };
    this.tasks.set(taskId, rec);

    if (!ctx.task && text === 'message-only') {
      bus.publish(AgentEvent.message(agentMessage({ text: 'a plain message, no task', contextId, metadata: echo })));
      return;
    }
    const update = (state, message, metadata = undefined) =>
      bus.publish(AgentEvent.statusUpdate({ taskId, contextId, status: status(state, message), metadata }));
    const say = (t, metadata) => agentMessage({ text: t, contextId, taskId, metadata });
    const artifact = (name, parts, { artifactId = randomUUID(), append = false, lastChunk = true, metadata } = {}) =>
      bus.publish(
        AgentEvent.artifactUpdate({
          taskId,
          contextId,
          artifact: { artifactId, name, description: '', parts, metadata, extensions: [] },
          append,
          lastChunk,
          metadata: undefined,
        }),
      );

    if (ctx.task) {
      bus.publish(AgentEvent.task({ ...ctx.task, status: status(TaskState.TASK_STATE_WORKING) }));
      update(TaskState.TASK_STATE_COMPLETED, say(`got: ${text}`), echo);
      return;
    }
    bus.publish(
      AgentEvent.task({
        id: taskId,
        contextId,
        status: status(TaskState.TASK_STATE_SUBMITTED),
        history: [msg],
        artifacts: [],
        metadata: {},
      }),
    );
    update(TaskState.TASK_STATE_WORKING);

    const [word, arg] = text.split(/\s+/);
    if (text === 'hello') {
      const artifactId = randomUUID();
      const chunks = ['Hel', 'lo', ' world'];
      for (let i = 0; i < chunks.length; i++) {
        await sleep(30);
        artifact('greeting', [textPart(chunks[i])], { artifactId, append: i > 0, lastChunk: i === chunks.length - 1 });
      }
      update(TaskState.TASK_STATE_COMPLETED, undefined, echo);
    } else if (word === 'slow') {
      const n = Number.parseInt(arg ?? '', 10);
      const ticks = Number.isInteger(n) && n > 0 ? n : 50;
      for (let i = 1; i <= ticks; i++) {
        await sleep(200, rec);
        if (rec.canceled) return; // cancelTask has published "canceled"
        update(TaskState.TASK_STATE_WORKING, say(`tick ${i}/${ticks}`));
      }
      update(TaskState.TASK_STATE_COMPLETED, say('slow work done'), echo);
    } else if (word === 'fail') {
      const reason = arg ?? 'provider_error';
      const metadata = { ...echo };
      if (reason === 'retained_source_unavailable') {
        metadata.a2a_context_recovery = { reason, context_id: randomUUID() };
      }
      update(TaskState.TASK_STATE_FAILED, say('simulated failure', { reason_code: reason }), metadata);
    } else if (text === 'meta') {
      update(TaskState.TASK_STATE_WORKING, say('routing'), {
        fleet_disposition: { decision: 'continue', client_msg_id: msg.messageId, reason: 'new turn' },
        a2a_kind: 'front',
        a2a_front: { route: 'engine', ack_only: false, farewell: false },
      });
      update(TaskState.TASK_STATE_WORKING, undefined, {
        a2a_kind: 'engine',
        a2a_engine: { framework: 'peer', model: 'peer-model', provider: 'local', label: 'Peer' },
      });
      update(TaskState.TASK_STATE_WORKING, say('thinking'), {
        a2a_kind: 'progress',
        a2a_progress: { step: 1, of: 2 },
      });
      update(TaskState.TASK_STATE_WORKING, say('I hear you'), { a2a_kind: 'voice' });
      artifact('peer-consult', [textPart('asked the other agent')], {
        metadata: { kind: 'ask', conversation_id: 'conv-1', from_agent: 'peer', to_agent: 'other', seq: 1 },
      });
      artifact('recall', [textPart('')], {
        metadata: { refs: [{ episode_id: 'ep-1', passage_id: 'p-1', title: 'First talk', ts: 1700000000 }] },
      });
      artifact('files', [urlPart(`${baseUrl()}${rpcBase}/files/demo`, 'text/plain', 'demo.txt')]);
      artifact('cards', [
        textPart('Here are some cards.'),
        dataPart({ kind: 'app_card', slug: 'notes-app', title: '  Notes  ' }),
        dataPart({ kind: 'panel_card', action: 'open', window_id: 12, window_title: 'Editor' }),
        dataPart({ kind: 'capability_help', capability_id: 'screen.read' }),
        dataPart({ kind: 'model_action', proposal_id: 'mpr_0123456789abcdef01234567' }),
        dataPart({ type: 'role_plan', steps: ['plan', 'do'] }),
      ]);
      update(TaskState.TASK_STATE_WORKING, undefined, {
        a2a_kind: 'provider_error',
        a2a_provider_error: { provider: 'local', status: 529 },
      });
      update(TaskState.TASK_STATE_COMPLETED, undefined, {
        ...echo,
        a2a_kind: 'turn_receipt',
        a2a_turn_receipt: { schema: 'vantor.turn-receipt.v1', total_ms: 42 },
      });
    } else if (text === 'need-input') {
      update(TaskState.TASK_STATE_INPUT_REQUIRED, say('need more input: send any text on this taskId'));
    } else {
      artifact('echo', [
        textPart(`echo: ${text}`),
        dataPart({ parts: describeParts(msg.parts), metadata: msg.metadata ?? null }),
      ]);
      update(TaskState.TASK_STATE_COMPLETED, undefined, echo);
    }
  }

  // Called while the task's event bus is alive; the handler then waits for a terminal event on
  // it, so "canceled" is published here.
  async cancelTask(taskId, bus) {
    const rec = this.tasks.get(taskId);
    if (rec) {
      rec.canceled = true;
      rec.wake?.();
    }
    const contextId = rec?.contextId ?? '';
    bus.publish(
      AgentEvent.statusUpdate({
        taskId,
        contextId,
        status: status(TaskState.TASK_STATE_CANCELED, agentMessage({ text: 'canceled by client', contextId, taskId })),
        metadata: rec?.echo,
      }),
    );
  }
}

// -------------------------------------------------------------------------------- agent card
// The compat layer builds the v0.3 card from the JSONRPC interface whose protocolVersion is
// exactly "0.3", and checks every header-less call against it.
const agentCard = {
  name: 'vantor-test-peer',
  description: 'Scripted A2A peer: hello, slow, fail, meta, message-only, need-input, echo.',
  version: '0.1.0',
  supportedInterfaces: [
    { url: '', protocolBinding: 'JSONRPC', tenant: '', protocolVersion: '0.3' },
    { url: '', protocolBinding: 'JSONRPC', tenant: '', protocolVersion: '1.0' },
  ],
  provider: { organization: 'vantor tests', url: 'http://127.0.0.1/' },
  capabilities: {
    streaming: true,
    pushNotifications: false,
    extensions: [
      {
        uri: 'urn:vantor-test-peer:echo-metadata/v1',
        description: 'Echoes message metadata into terminal status metadata.',
        required: false, // the client announces no extensions
        params: undefined,
      },
    ],
  },
  securitySchemes: opts.token
    ? {
        bearer: {
          scheme: {
            $case: 'httpAuthSecurityScheme',
            value: { description: 'static bearer token', scheme: 'bearer', bearerFormat: '' },
          },
        },
      }
    : {},
  securityRequirements: opts.token ? [{ schemes: { bearer: { list: [] } } }] : [],
  defaultInputModes: ['text/plain'],
  defaultOutputModes: ['text/plain'],
  skills: [
    {
      id: 'scenarios',
      name: 'Scripted scenarios',
      description: 'hello | slow [N] | fail [reason] | meta | message-only | need-input | <anything>',
      tags: ['test'],
      examples: ['hello', 'slow 5', 'fail', 'meta'],
      inputModes: [],
      outputModes: [],
      securityRequirements: [],
    },
  ],
  signatures: [],
};

const executor = new PeerExecutor();
const requestHandler = new DefaultRequestHandler(agentCard, new InMemoryTaskStore(), executor);

// -------------------------------------------------------------------------------------- routes
const app = express();
app.disable('x-powered-by');

const seen = [];
app.use((req, _res, next) => {
  if (req.path !== '/debug/requests') seen.push({ method: req.method, path: req.path, headers: req.headers });
  next();
});
app.get('/debug/requests', (_req, res) => res.json(seen));

if (opts.token) {
  const expected = `Bearer ${opts.token}`;
  app.use((req, res, next) => {
    if (req.method === 'POST' && req.path === '/oauth/token') return next();
    if (req.get('authorization') === expected) return next();
    res.status(401).set('WWW-Authenticate', 'Bearer realm="vantor-test-peer"').json({ error: 'unauthorized' });
  });
}

// Mounted before the JSON-RPC router: it answers every non-JSON request under its path itself.
const files = new Map([['demo', { body: Buffer.from('demo file\n'), mimeType: 'text/plain' }]]);
app.put(`${rpcBase}/upload`, express.raw({ type: () => true, limit: '32mb' }), (req, res) => {
  const id = randomUUID();
  const body = Buffer.isBuffer(req.body) ? req.body : Buffer.alloc(0);
  const mimeType = req.get('content-type') || 'application/octet-stream';
  files.set(id, { body, mimeType });
  res.status(201).json({ uri: `${baseUrl()}${rpcBase}/files/${id}`, mimeType, size: body.length });
});
app.get(`${rpcBase}/files/:id`, (req, res) => {
  const f = files.get(req.params.id);
  if (!f) return res.status(404).json({ error: 'not found' });
  res.type(f.mimeType).send(f.body);
});
app.post('/prewarm', (_req, res) => res.status(204).end());
app.post('/oauth/token', express.urlencoded({ extended: false }), (req, res) => {
  if (req.body?.grant_type !== 'client_credentials') return res.status(400).json({ error: 'unsupported_grant_type' });
  res.set('Cache-Control', 'no-store').json({
    access_token: opts.token ?? 'peer-token',
    token_type: 'Bearer',
    expires_in: 3600,
  });
});

app.use(
  '/.well-known/agent-card.json',
  agentCardHandler({ agentCardProvider: requestHandler, cache: { maxAge: 0 }, legacyCompat: { enabled: true } }),
);
app.use(
  opts.rpcPath,
  jsonRpcHandler({ requestHandler, userBuilder: UserBuilder.noAuthentication, legacyCompat: { enabled: true } }),
);

const server = app.listen(opts.port, HOST, () => {
  boundPort = server.address().port;
  for (const intf of agentCard.supportedInterfaces) intf.url = `${baseUrl()}${rpcBase || '/'}`;
  process.stdout.write(`listening ${baseUrl()}\n`);
});
server.on('error', (err) => {
  process.stderr.write(`a2a peer: ${err.message}\n`);
  process.exit(1);
});

const shutdown = () => {
  server.close(() => process.exit(0));
  server.closeAllConnections?.();
  setTimeout(() => process.exit(0), 2000).unref();
};
process.on('SIGTERM', shutdown);
process.on('SIGINT', shutdown);
if (opts.stdinLifeline) {
  process.stdin.on('end', shutdown);
  process.stdin.on('error', shutdown);
  process.stdin.resume();
}
