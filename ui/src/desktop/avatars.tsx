// Agents as faces, people as round initials: the wrappers every window draws them with, and
// two decorative groups of faces.
import { createContext, type CSSProperties } from "preact";
import { useContext } from "preact/hooks";
import { Hand } from "lucide-preact";
import { AgentCast } from "../appearance/AgentCast";
import { castRandom, fnv1a, GLAZES } from "../appearance/cast";
import { initials, personInk, personTone, SELF } from "../account/avatar";
import "./desktop.css";

export const FALLBACK_AGENT_COLOUR = "#2f6fed";

// The first glaze the portrait draws for this id, so a face and its colour always agree.
export function agentColour(castId: string | null | undefined): string {
  if (typeof castId !== "string") return FALLBACK_AGENT_COLOUR;
  const draw = castRandom(fnv1a(castId));
  return GLAZES[Math.floor(draw() * GLAZES.length)]?.light ?? FALLBACK_AGENT_COLOUR;
}

export interface AgentFaceProps {
  id: string | null | undefined;
  name?: string | null;
  mood?: string;
  size?: number;
  label?: string | null;
  className?: string;
  style?: CSSProperties;
}

export function AgentFace({ id, name, mood = "calm", size = 30, label, className, style }: AgentFaceProps) {
  const classes = ["vantor-agent-face", className].filter(Boolean).join(" ");
  return (
    <AgentCast
      id={id}
      name={name}
      mood={mood}
      size={size}
      label={label?.trim() || name?.trim() || null}
      class={classes}
      {...(style ? { style } : {})}
    />
  );
}

// Who is signed in, for the avatars that stand for them; null when nobody is.
export interface SignedInPersonInfo {
  name: string | null;
  email: string | null;
}

export const SignedInPerson = createContext<SignedInPersonInfo | null>(null);

export interface PersonAvatarProps {
  name: string | null | undefined;
  size?: number;
  self?: boolean;
}

export function PersonAvatar({ name, size = 30, self = false }: PersonAvatarProps) {
  const me = useContext(SignedInPerson);
  const given = (name ?? "").trim();
  const mine = self || given === SELF;
  const meName = me?.name?.trim() || null;
  const meEmail = me?.email?.trim() || null;
  const tone = personTone(mine ? (meEmail ?? meName ?? given) : given);
  const letters = mine ? initials(meName ?? given, meEmail) : initials(given, null);
  return (
    <span
      class="vantor-person-avatar"
      aria-hidden="true"
      style={{
        background: tone,
        color: personInk(tone),
        width: `${size}px`,
        height: `${size}px`,
        fontSize: `${size * 0.4}px`,
      }}
    >
      {letters}
    </span>
  );
}

export const RING_NAMES = ["Ada", "Rowan", "June", "Sol", "Wren", "Ines", "Kai", "Mara"] as const;
const castIdOf = (name: string) => `ring:${name}`;

// Tenths of a second, so the delays read 0.7s, 1.4s, 2.1s rather than float noise.
const ringDelay = (index: number) => `${(index * 7) / 10}s`;
const round2 = (value: number) => Math.round(value * 100) / 100;

export function CastRing({
  size = 220,
  faceSize = 44,
  moods,
}: {
  size?: number;
  faceSize?: number;
  moods?: readonly string[];
}) {
  const radius = size / 2 - faceSize / 2;
  return (
    <div class="vantor-cast-ring" aria-hidden="true" style={{ width: `${size}px`, height: `${size}px` }}>
      {RING_NAMES.map((name, index) => {
        const angle = -Math.PI / 2 + (index * 2 * Math.PI) / RING_NAMES.length;
        const left = size / 2 + radius * Math.cos(angle) - faceSize / 2;
        const top = size / 2 + radius * Math.sin(angle) - faceSize / 2;
        return (
          <AgentFace
            key={name}
            id={castIdOf(name)}
            name={name}
            mood={moods?.[index] ?? (index % 3 === 0 ? "smile" : "calm")}
            size={faceSize}
            className="vantor-cast-ring-face"
            style={{ left: `${round2(left)}px`, top: `${round2(top)}px`, animationDelay: ringDelay(index) }}
          />
        );
      })}
    </div>
  );
}

export function CastScene({ scene, size = 56 }: { scene: string; size?: number }) {
  const kind = scene === "table" || scene === "asleep" ? scene : "wave";
  const face = Math.round(size * (kind === "table" ? 0.46 : 0.72));
  const box = { width: `${size}px`, height: `${size}px` };
  const of = (name: string, mood: string) => (
    <AgentFace id={castIdOf(name)} name={name} mood={mood} size={face} />
  );
  return (
    <div
      class={`vantor-cast-scene vantor-cast-scene-${kind}`}
      data-scene={kind}
      aria-hidden="true"
      style={box}
    >
      {kind === "table" ? (
        <>
          {of("Rowan", "smile")}
          <span class="vantor-cast-scene-table" />
          {of("June", "calm")}
        </>
      ) : kind === "asleep" ? (
        <>
          {of("Sol", "asleep")}
          <span class="vantor-cast-scene-zz">z z</span>
        </>
      ) : (
        <>
          {of("Ada", "smile")}
          <Hand class="vantor-cast-scene-hand" size={Math.round(size * 0.32)} aria-hidden="true" />
        </>
      )}
    </div>
  );
}
