// An agent's portrait: a face drawn from its id (or a seed), in the current theme.
import type { CSSProperties } from "preact";
import { useMemo, useRef } from "preact/hooks";
import { msg, t, type MessageDescriptor } from "../i18n";
import {
  castMood,
  castSeed,
  castTraits,
  desaturated,
  glazeOf,
  hairPaths,
  HEAD_RADII,
  type CastOverrides,
  type Mood,
} from "./cast";
import { useTheme } from "./designSystem";

const MOOD_WORDS: Readonly<Record<Mood, MessageDescriptor>> = {
  calm: msg("available"),
  smile: msg("here"),
  think: msg("working"),
  alert: msg("needs you"),
  asleep: msg("asleep"),
  away: msg("offline"),
};

const AGENT = msg("Agent");

export function castLabel(name: string | null | undefined, mood: unknown): string {
  const who = name && name.trim() ? name : t(AGENT);
  const known = typeof mood === "string" && Object.prototype.hasOwnProperty.call(MOOD_WORDS, mood);
  return known ? `${who}, ${t(MOOD_WORDS[mood as Mood])}` : who;
}

const BACKGROUNDS = { light: ["#eff1f4", "#e3e6eb"], dark: ["#30333a", "#24272d"] } as const;
const INK = { light: "#1d2026", dark: "#15171b" } as const;
const BLUSH = "#ff7a7a";
const AWAY_SATURATION = 0.7;

let instances = 0;

export interface AgentCastProps extends CastOverrides {
  id?: string | null;
  seed?: number | null;
  name?: string | null;
  mood?: string | null;
  size?: number;
  class?: string;
  // Replaces the accessible name (the name and the mood's word).
  label?: string | null;
  style?: CSSProperties;
}

export function AgentCast(props: AgentCastProps) {
  const { id, seed, name, mood: rawMood, size = 32 } = props;
  const theme = useTheme();
  const instance = useRef(0);
  if (!instance.current) instance.current = ++instances;
  const base = castSeed(id, seed);
  const traits = useMemo(
    () =>
      castTraits(base, {
        glaze: props.glaze,
        shape: props.shape,
        hair: props.hair,
        hairColour: props.hairColour,
        top: props.top,
        glasses: props.glasses,
      }),
    [base, props.glaze, props.shape, props.hair, props.hairColour, props.top, props.glasses],
  );
  const mood = castMood(rawMood);
  // Away, the whole portrait is drawn in its colours desaturated by 30 %.
  const away = mood === "away";
  const tone = (colour: string) => (away ? desaturated(colour, AWAY_SATURATION) : colour);
  const drawnGlaze = glazeOf(traits.glaze);
  const glaze = away ? { light: tone(drawnGlaze.light), deep: tone(drawnGlaze.deep) } : drawnGlaze;
  const uid = `vc-${base.toString(36)}-${theme}-${traits.glaze}-${instance.current}`;
  const [rx, ry] = HEAD_RADII[traits.shape];
  const [bgFrom, bgTo] = BACKGROUNDS[theme].map(tone) as [string, string];
  const ink = tone(INK[theme]);
  const pupil = mood === "think" ? [-2, -2] : [2, 1];
  const classes = ["vantor-cast", props.class].filter(Boolean).join(" ");

  const eye = (x: number) =>
    mood === "asleep" ? (
      <path
        d={`M${x - 5} 58Q${x} 62 ${x + 5} 58`}
        fill="none"
        stroke={ink}
        stroke-width="2.2"
        stroke-linecap="round"
      />
    ) : (
      <g>
        <circle cx={x} cy={58} r={5.2} fill="#ffffff" />
        <circle cx={x + (pupil[0] ?? 0)} cy={58 + (pupil[1] ?? 0)} r={2.7} fill={ink} />
      </g>
    );

  const mouth = (() => {
    switch (mood) {
      case "smile":
        return (
          <path
            d="M50 70Q60 80 70 70"
            fill="none"
            stroke={glaze.deep}
            stroke-width="2.6"
            stroke-linecap="round"
          />
        );
      case "think":
        return <path d="M53 73H67" stroke={glaze.deep} stroke-width="2.6" stroke-linecap="round" />;
      case "alert":
        return <ellipse cx={60} cy={74} rx={4} ry={5} fill={glaze.deep} />;
      case "asleep":
        return (
          <path
            d="M55 72Q60 75 65 72"
            fill="none"
            stroke={glaze.deep}
            stroke-width="2.2"
            stroke-linecap="round"
          />
        );
      default:
        return <circle cx={60} cy={72} r={2.2} fill={glaze.deep} />;
    }
  })();

  return (
    <span
      class={classes}
      data-mood={mood}
      title={name ?? undefined}
      role="img"
      aria-label={props.label || castLabel(name, rawMood)}
      style={{ ...props.style, width: `${size}px`, height: `${size}px` }}
    >
      <svg viewBox="0 0 120 120" width={size} height={size} aria-hidden="true">
        <defs>
          <linearGradient id={`${uid}-bg`} x1="0" y1="0" x2="0" y2="1">
            <stop offset="0" stop-color={bgFrom} />
            <stop offset="1" stop-color={bgTo} />
          </linearGradient>
          <radialGradient id={`${uid}-head`} cx="0.42" cy="0.36" r="0.75">
            <stop offset="0" stop-color={glaze.light} />
            <stop offset="1" stop-color={glaze.deep} />
          </radialGradient>
        </defs>
        <rect width="120" height="120" fill={`url(#${uid}-bg)`} />
        <path d="M16 120C19 98 38 88 60 88S101 98 104 120Z" fill={tone(traits.top)} />
        <rect x={51} y={80} width={18} height={14} rx={6} fill={glaze.deep} />
        <ellipse cx={60} cy={54} rx={rx} ry={ry} fill={`url(#${uid}-head)`} />
        <ellipse cx={47} cy={37} rx={11} ry={6} fill="#ffffff" opacity={0.28} transform="rotate(-20 47 37)" />
        {eye(45)}
        {eye(75)}
        {mood === "alert" && (
          <g stroke={ink} stroke-width="2.4" stroke-linecap="round">
            <path d="M38 47L51 50" />
            <path d="M82 47L69 50" />
          </g>
        )}
        {mouth}
        {traits.glasses && (
          <g fill="none" stroke={ink} stroke-width="1.8" opacity={0.85}>
            <circle cx={45} cy={58} r={8.5} />
            <circle cx={75} cy={58} r={8.5} />
            <path d="M53.5 58Q60 55 66.5 58" />
          </g>
        )}
        <ellipse cx={37} cy={67} rx={5} ry={3} fill={tone(BLUSH)} opacity={0.16} />
        <ellipse cx={83} cy={67} rx={5} ry={3} fill={tone(BLUSH)} opacity={0.16} />
        <g fill={tone(traits.hairColour)}>
          {hairPaths(traits.hair, traits.shape).map((d, i) => (
            <path key={i} d={d} />
          ))}
        </g>
        {mood === "asleep" && (
          <g fill={theme === "dark" ? "#c8ccd4" : "#5c636e"} font-family="sans-serif" font-weight="700">
            <text x={88} y={30} font-size={12}>
              z
            </text>
            <text x={99} y={19} font-size={9}>
              z
            </text>
          </g>
        )}
      </svg>
    </span>
  );
}
