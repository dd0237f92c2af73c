// The sentence for a failed chat turn (its text and optional row code). Error toasts use the
// same rule to recognise errors it knows. Details are cleaned of URL secrets before showing.
import { msg, t, type MessageDescriptor } from "../i18n";
import {
  cleanErrorText,
  errorJson,
  isJsonObject,
  machineCodeOf,
  nativeErrorMessage,
  parseHttpError,
  type JsonObject,
} from "./readers";

const CHAT_ERROR_SENTENCES: Record<string, MessageDescriptor> = {
  agent_moving: msg({
    id: "error.agent_moving",
    message: "{name} is moving to another computer.",
    comment: "Chat error: the Agent is being moved to another computer; {name} is the Agent's name.",
  }),
  agent_moving_resend: msg({
    id: "error.agent_moving_resend",
    message: "{name} is moving to another computer. Please send this again once it’s there.",
    comment:
      "Chat error: the Agent is moving and the message must be sent again; {name} is the Agent's name.",
  }),
  agent_restart: msg({
    id: "error.agent_restart",
    message: "{name} restarted, so this was interrupted. If it doesn’t continue on its own, send it again.",
    comment: "Chat error: the Agent restarted during the reply; {name} is the Agent's name.",
  }),
  agent_resting: msg({
    id: "error.agent_resting",
    message: "{name} is resting or waking up. Your message will go through as soon as it’s ready.",
    comment: "Chat error: the Agent is asleep or waking; {name} is the Agent's name.",
  }),
  agent_updating: msg({
    id: "error.agent_updating",
    message: "{name} is installing an update. Your message will go through as soon as that’s done.",
    comment: "Chat error: the Agent is installing an update; {name} is the Agent's name.",
  }),
  agent_waking: msg({
    id: "error.agent_waking",
    message:
      "{name} was asleep and is taking longer than usual to wake up, so they didn’t get this message. Try again in a moment.",
    comment: "Chat error: the Agent did not wake up in time; {name} is the Agent's name.",
  }),
  agent_waking_after_send: msg({
    id: "error.agent_waking_after_send",
    message:
      "{name} was waking up when your message arrived, and Vantor couldn’t confirm they got it. Wait for their reply before you send it again.",
    comment:
      "Chat error: delivery of a message to a waking Agent is unconfirmed; {name} is the Agent's name.",
  }),
  canceled: msg({
    id: "error.canceled",
    message: "This reply was stopped.",
    comment: "Chat error: the person stopped the reply.",
  }),
  cell_route_unavailable: msg({
    id: "error.cell_route_unavailable",
    message:
      "The connection to your workspace was interrupted. Reconnect before continuing this conversation.",
    comment: "Chat error: the connection to the workspace dropped.",
  }),
  delivery_interrupted: msg({
    id: "error.delivery_interrupted",
    message:
      "The connection was interrupted. Your Agent may still be working. Vantor will check for its reply; your message has not been sent again.",
    comment: "Chat error: the connection dropped while the Agent may still be working.",
  }),
  runtime_draining: msg({
    id: "error.runtime_draining",
    message: "{name} can’t take new messages for a moment because it’s resting, moving or updating.",
    comment: "Chat error: the Agent takes no new messages for a moment; {name} is the Agent's name.",
  }),
  runtime_draining_resend: msg({
    id: "error.runtime_draining_resend",
    message:
      "{name} can’t take new messages for a moment because it’s resting, moving or updating. Please send this again in a minute.",
    comment:
      "Chat error: the Agent takes no new messages and the message must be sent again; {name} is the Agent's name.",
  }),
  runtime_not_admitted: msg({
    id: "error.runtime_not_admitted",
    message:
      "{name} isn’t ready for messages yet, so they didn’t get this one. The status at the top of the chat says what’s holding them up. Try again once it clears.",
    comment: "Chat error: the Agent is not ready for messages; {name} is the Agent's name.",
  }),
  runtime_update: msg({
    id: "error.runtime_update",
    message: "{name} stopped this to install an update. If it doesn’t continue on its own, send it again.",
    comment: "Chat error: the Agent stopped to install an update; {name} is the Agent's name.",
  }),
};

function chatSentence(code: string, name: string): string | null {
  if (!Object.prototype.hasOwnProperty.call(CHAT_ERROR_SENTENCES, code)) return null;
  return t(CHAT_ERROR_SENTENCES[code] as MessageDescriptor, { name });
}

const READABLE_KEYS = ["detail_localized", "message", "detail", "error", "reason"] as const;

function readableMessage(body: JsonObject | null): string | null {
  if (!body) return null;
  for (const key of READABLE_KEYS) {
    const value = body[key];
    if (typeof value !== "string") continue;
    const text = value.trim();
    if (
      text.length > 0 &&
      text.length <= 300 &&
      !/[\u0000-\u001f\u007f]/.test(text) &&
      !/^[{[<]/.test(text) &&
      /\S\s+\S/.test(text)
    ) {
      return text;
    }
  }
  return null;
}

function statusSentence(status: number | null, name: string): string {
  switch (status) {
    case 401:
      return t("Vantor couldn’t confirm you can message {name}. Sign in again, then try again.", { name });
    case 403:
      return t("You don’t have access to message {name}. Ask your workspace owner to give you access.", {
        name,
      });
    case 404:
      return t(
        "Vantor couldn’t find {name}. They may have been removed; check your Agents, then try again.",
        {
          name,
        },
      );
    case 429:
      return t("{name} has too many messages waiting right now. Wait a moment, then try again.", { name });
  }
  if (status !== null && status >= 500)
    return t("Vantor couldn’t reach {name} just now. Try again in a moment.", { name });
  return t(
    "{name} couldn’t take this message. Try again; if it keeps happening, report the problem on this reply.",
    {
      name,
    },
  );
}

export interface ErrorSentence {
  sentence: string;
  detail: string | null;
  // False when the text is shown as it is (or the generic sentence) because no rule knew it.
  recognised: boolean;
}

const CODED_WITH_MESSAGE = /^([a-z][a-z0-9_]*(?:\.[a-z0-9_]+)+): [\s\S]*$/;

export function errorSentence(
  text: string,
  errorCode?: string | null,
  agentName?: string | null,
): ErrorSentence {
  const name = agentName?.trim() ? agentName.trim() : t("Your Agent");
  const trimmed = text.trim();

  if (errorCode) {
    const sentence = chatSentence(errorCode, name);
    if (sentence) {
      const detail = cleanErrorText(trimmed.replace(/\s+/g, " "));
      return { sentence, detail: detail || null, recognised: true };
    }
  }

  const coded = CODED_WITH_MESSAGE.exec(trimmed);
  const native = coded ? nativeErrorMessage(coded[1] as string) : null;
  if (native) return { sentence: t(native), detail: cleanErrorText(trimmed), recognised: true };

  const http = parseHttpError(trimmed);
  const json = http ? null : errorJson(trimmed);
  if (http || json) {
    const body = http ? http.json : json;
    const status = http ? http.status : null;
    const detail = cleanErrorText(trimmed);
    const code = machineCodeOf(body) ?? (http?.hints.includes("agent-waking") ? "agent_waking" : null);
    if (code === "agent_waking" && /"wake_state"\s*:\s*"restarting"/.test(trimmed)) {
      const sentence = t(
        "{name} is taking longer than usual to restart, so they didn’t get this message. Try again in a moment.",
        { name },
      );
      return { sentence, detail, recognised: true };
    }
    if (code && code !== "canceled" && code !== "delivery_interrupted") {
      const sentence = chatSentence(code, name);
      if (sentence) return { sentence, detail, recognised: true };
    }
    const readable = readableMessage(isJsonObject(body) ? body : null);
    const plainClientError =
      status === null || (status >= 400 && status < 500 && ![401, 404, 429].includes(status));
    if (readable && plainClientError) return { sentence: cleanErrorText(readable), detail, recognised: true };
    return { sentence: statusSentence(status, name), detail, recognised: true };
  }

  if (trimmed) return { sentence: cleanErrorText(trimmed), detail: null, recognised: false };
  return { sentence: t("Something went wrong. Try again."), detail: null, recognised: false };
}
