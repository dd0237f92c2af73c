// The traits of an agent's portrait, drawn from a seed so that the same agent looks the same
// in every window and every session.

export const GLAZES = [
  { name: "prismatic", light: "#17a9a6", deep: "#0b7f7f" },
  { name: "sulphur", light: "#efc043", deep: "#c9962a" },
  { name: "cinnabar", light: "#e2703c", deep: "#b8522a" },
  { name: "lichen", light: "#93a64c", deep: "#68792f" },
  { name: "iris", light: "#8d82d8", deep: "#5f54b0" },
  { name: "celadon", light: "#a3c9b6", deep: "#6f9b86" },
  { name: "rose", light: "#e69aa8", deep: "#c4707f" },
  { name: "cobalt", light: "#4f80d3", deep: "#3157a3" },
  { name: "honey", light: "#f0a85a", deep: "#c97f34" },
] as const;

export const SHAPES = ["round", "tall", "square"] as const;
export const HAIRS = ["bob", "curls", "bun", "buzz", "side", "long", "bangs", "puffs"] as const;
export const HAIR_COLOURS = [
  "#2b2320",
  "#4a2f22",
  "#8b5a2b",
  "#c98a3f",
  "#e9dcc3",
  "#6b6b6b",
  "#3b2a4a",
  "#b4453a",
] as const;
export const TOPS = ["#efe7d6", "#dfe6df", "#e9dccf", "#d9d2c2", "#ece4d2"] as const;
const GLASSES_BELOW = 0.28;

export type GlazeName = (typeof GLAZES)[number]["name"];
export type Shape = (typeof SHAPES)[number];
export type Hair = (typeof HAIRS)[number];

export const MOODS = ["calm", "smile", "think", "alert", "asleep", "away"] as const;
export type Mood = (typeof MOODS)[number];

export interface CastTraits {
  glaze: GlazeName;
  shape: Shape;
  hair: Hair;
  hairColour: string;
  top: string;
  glasses: boolean;
}

export type CastOverrides = Partial<{
  glaze: string;
  shape: string;
  hair: string;
  hairColour: string;
  top: string;
  glasses: boolean;
}>;

// 32-bit FNV-1a over the first UTF-16 unit of each code point.
export function fnv1a(text: string): number {
  let hash = 2166136261;
  for (const ch of text) {
    hash ^= ch.charCodeAt(0);
    hash = Math.imul(hash, 16777619) >>> 0;
  }
  return hash >>> 0;
}

export function castSeed(id?: string | null, seed?: number | null): number {
  if (typeof seed === "number" && Number.isFinite(seed)) return seed >>> 0;
  return fnv1a(id ? id : "agent");
}

// Linear congruential draws in [0, 1); a zero seed behaves as 1.
export function castRandom(seed: number): () => number {
  let state = seed >>> 0 || 1;
  return () => {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    return state / 4294967296;
  };
}

const pick = <T>(list: readonly T[], draw: number): T => list[Math.floor(draw * list.length)] as T;
const COLOUR = /^#[0-9a-fA-F]{3,8}$/;
const oneOf = <T extends string>(list: readonly T[], value: unknown): value is T =>
  typeof value === "string" && (list as readonly string[]).includes(value);

export function castTraits(seed: number, overrides: CastOverrides = {}): CastTraits {
  const draw = castRandom(seed);
  const drawn: CastTraits = {
    glaze: pick(GLAZES, draw()).name,
    shape: pick(SHAPES, draw()),
    hair: pick(HAIRS, draw()),
    hairColour: pick(HAIR_COLOURS, draw()),
    top: pick(TOPS, draw()),
    glasses: draw() < GLASSES_BELOW,
  };
  const glazeNames = GLAZES.map((g) => g.name);
  if (oneOf(glazeNames, overrides.glaze)) drawn.glaze = overrides.glaze;
  if (oneOf(SHAPES, overrides.shape)) drawn.shape = overrides.shape;
  if (oneOf(HAIRS, overrides.hair)) drawn.hair = overrides.hair;
  if (typeof overrides.hairColour === "string" && COLOUR.test(overrides.hairColour))
    drawn.hairColour = overrides.hairColour;
  if (typeof overrides.top === "string" && COLOUR.test(overrides.top)) drawn.top = overrides.top;
  if (typeof overrides.glasses === "boolean") drawn.glasses = overrides.glasses;
  return drawn;
}

export function glazeOf(name: GlazeName): (typeof GLAZES)[number] {
  return GLAZES.find((g) => g.name === name) ?? GLAZES[0];
}

export function castMood(mood: unknown): Mood {
  return oneOf(MOODS, mood) ? mood : "calm";
}

export const HEAD_RADII: Readonly<Record<Shape, [number, number]>> = {
  round: [35, 36],
  tall: [32, 38],
  square: [35, 34],
};

const HEAD_X = 60;
const HEAD_Y = 54;

// Each style covers the top of the head; the face between the brows and the chin stays clear.
export function hairPaths(hair: Hair, shape: Shape): string[] {
  const [rx, ry] = HEAD_RADII[shape];
  const cx = HEAD_X;
  const top = HEAD_Y - ry;
  const left = cx - rx;
  const right = cx + rx;
  const line = HEAD_Y - 12;
  // A cap over the crown, down to the temples.
  const cap =
    `M${left - 1} ${line + 4}C${left - 2} ${top + 2} ${right + 2} ${top + 2} ${right + 1} ${line + 4}` +
    `C${right - 8} ${top + 14} ${left + 8} ${top + 14} ${left - 1} ${line + 4}Z`;
  switch (hair) {
    case "buzz":
      return [
        `M${left + 1} ${line}C${left + 2} ${top - 1} ${right - 2} ${top - 1} ${right - 1} ${line}` +
          `C${right - 10} ${top + 9} ${left + 10} ${top + 9} ${left + 1} ${line}Z`,
      ];
    case "bob":
      return [
        `M${left - 4} ${HEAD_Y + 16}C${left - 8} ${top - 6} ${right + 8} ${top - 6} ${right + 4} ${HEAD_Y + 16}` +
          `L${right - 5} ${HEAD_Y + 16}C${right - 3} ${line} ${right - 16} ${top + 12} ${cx} ${top + 14}` +
          `C${left + 16} ${top + 12} ${left + 3} ${line} ${left + 5} ${HEAD_Y + 16}Z`,
      ];
    case "curls": {
      const circles: string[] = [];
      for (let i = 0; i <= 6; i++) {
        const angle = Math.PI * (1 + i / 6);
        const x = (cx + Math.cos(angle) * (rx - 2)).toFixed(1);
        const y = (HEAD_Y - 8 + Math.sin(angle) * (ry - 4)).toFixed(1);
        circles.push(`M${x} ${y}m-9 0a9 9 0 1 0 18 0a9 9 0 1 0 -18 0Z`);
      }
      return [cap, ...circles];
    }
    case "bun":
      return [cap, `M${cx} ${top - 5}m-11 0a11 11 0 1 0 22 0a11 11 0 1 0 -22 0Z`];
    case "side":
      return [
        `M${left - 1} ${line + 6}C${left - 3} ${top - 2} ${right + 3} ${top - 4} ${right + 1} ${line + 2}` +
          `C${cx + 12} ${top + 8} ${cx - 4} ${top + 18} ${left - 1} ${line + 6}Z`,
      ];
    case "long":
      return [
        `M${left - 4} ${HEAD_Y + 38}C${left - 9} ${top - 8} ${right + 9} ${top - 8} ${right + 4} ${HEAD_Y + 38}` +
          `L${right - 4} ${HEAD_Y + 38}C${right - 2} ${line} ${right - 14} ${top + 12} ${cx} ${top + 13}` +
          `C${left + 14} ${top + 12} ${left + 2} ${line} ${left + 4} ${HEAD_Y + 38}Z`,
      ];
    case "bangs":
      return [
        `M${left - 1} ${line + 4}C${left - 2} ${top - 2} ${right + 2} ${top - 2} ${right + 1} ${line + 4}` +
          `L${right - 6} ${line - 2}L${left + 6} ${line - 2}Z`,
      ];
    case "puffs":
      return [
        cap,
        `M${left + 2} ${top + 8}m-12 0a12 12 0 1 0 24 0a12 12 0 1 0 -24 0Z`,
        `M${right - 2} ${top + 8}m-12 0a12 12 0 1 0 24 0a12 12 0 1 0 -24 0Z`,
      ];
  }
}

// A colour with its saturation scaled by `amount` (0 grey, 1 unchanged), mixed as a saturate
// colour matrix does in sRGB. Drawn into the portrait, it spares a filter, which WebKit paints
// on a layer of its own for every portrait. A text that is not a hex colour comes back as it is.
export function desaturated(colour: string, amount: number): string {
  const hex = /^#([0-9a-f]{3,4}|[0-9a-f]{6}|[0-9a-f]{8})$/i.exec(colour)?.[1];
  if (!hex) return colour;
  const long = hex.length <= 4 ? [...hex].map((c) => c + c).join("") : hex;
  const [r, g, b] = [0, 2, 4].map((i) => parseInt(long.slice(i, i + 2), 16)) as [number, number, number];
  const s = amount;
  const mix = [
    (0.213 + 0.787 * s) * r + (0.715 - 0.715 * s) * g + (0.072 - 0.072 * s) * b,
    (0.213 - 0.213 * s) * r + (0.715 + 0.285 * s) * g + (0.072 - 0.072 * s) * b,
    (0.213 - 0.213 * s) * r + (0.715 - 0.715 * s) * g + (0.072 + 0.928 * s) * b,
  ];
  const out = mix.map((v) =>
    Math.round(Math.min(255, Math.max(0, v)))
      .toString(16)
      .padStart(2, "0"),
  );
  return `#${out.join("")}${long.slice(6)}`;
}
