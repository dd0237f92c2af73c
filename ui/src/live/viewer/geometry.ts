// Where the picture sits on the stage: the fit crop, client points to and from the target's unit
// square, and snapshots of what is shown.

export interface FitCrop {
  vw: number;
  vh: number;
  cw: number;
  ch: number;
  x: number;
  y: number;
}

export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

// The minimum of an element the mapping reads; a real <video> fits.
export interface VideoLike {
  videoWidth: number;
  videoHeight: number;
  getBoundingClientRect(): Box;
}

export const SNAPSHOT_LONGEST = 1_568;
export const SNAPSHOT_QUALITY = 0.8;
const SAME_ASPECT = 0.02;

// A window shown in a video of another shape: the part of the video that holds the window,
// centred. Null when the shapes agree (within 2 %) or a size is unknown.
export function fitCrop(vw: number, vh: number, ww: number, wh: number): FitCrop | null {
  if (!(vw > 0 && vh > 0 && ww > 0 && wh > 0)) return null;
  const video = vw / vh;
  const win = ww / wh;
  if (Math.abs(video - win) / win < SAME_ASPECT) return null;
  const scale = Math.min(vw / ww, vh / wh);
  const cw = Math.round(ww * scale);
  const ch = Math.round(wh * scale);
  return { vw, vh, cw, ch, x: Math.round((vw - cw) / 2), y: Math.round((vh - ch) / 2) };
}

// The part of the video the target is, in video pixels.
export function shownRect(vw: number, vh: number, crop: FitCrop | null): Box {
  return crop
    ? { left: crop.x, top: crop.y, width: crop.cw, height: crop.ch }
    : { left: 0, top: 0, width: vw, height: vh };
}

// Where the target's picture is drawn in client pixels: the video is letter-boxed inside the
// element, and the crop (when there is one) is a part of it.
export function targetBox(video: VideoLike, crop: FitCrop | null): Box | null {
  const vw = video.videoWidth;
  const vh = video.videoHeight;
  if (!(vw > 0 && vh > 0)) return null;
  const r = video.getBoundingClientRect();
  if (!(r.width > 0 && r.height > 0)) return null;
  const scale = Math.min(r.width / vw, r.height / vh);
  const left = r.left + (r.width - vw * scale) / 2;
  const top = r.top + (r.height - vh * scale) / 2;
  const part = shownRect(vw, vh, crop);
  return {
    left: left + part.left * scale,
    top: top + part.top * scale,
    width: part.width * scale,
    height: part.height * scale,
  };
}

export function pointOnTarget(
  video: VideoLike,
  crop: FitCrop | null,
  x: number,
  y: number,
): { x: number; y: number } | null {
  const box = targetBox(video, crop);
  if (!box) return null;
  const nx = (x - box.left) / box.width;
  const ny = (y - box.top) / box.height;
  if (!(nx >= 0 && nx <= 1 && ny >= 0 && ny <= 1)) return null;
  return { x: nx, y: ny };
}

export function pointFromTarget(
  video: VideoLike,
  crop: FitCrop | null,
  nx: number,
  ny: number,
): { x: number; y: number } | null {
  const box = targetBox(video, crop);
  if (!box) return null;
  return { x: box.left + nx * box.width, y: box.top + ny * box.height };
}

// How the video element is laid out so that the target fills a stage of sw × sh, letter-boxed.
export function stageLayout(
  sw: number,
  sh: number,
  vw: number,
  vh: number,
  crop: FitCrop | null,
): Box | null {
  if (!(sw > 0 && sh > 0 && vw > 0 && vh > 0)) return null;
  const part = shownRect(vw, vh, crop);
  const scale = Math.min(sw / part.width, sh / part.height);
  return {
    left: (sw - part.width * scale) / 2 - part.left * scale,
    top: (sh - part.height * scale) / 2 - part.top * scale,
    width: vw * scale,
    height: vh * scale,
  };
}

// The shown picture as base64 JPEG, its longest side at most `longest`.
export function snapshotVideo(
  video: HTMLVideoElement,
  crop: FitCrop | null,
  longest = SNAPSHOT_LONGEST,
  quality = SNAPSHOT_QUALITY,
): string | null {
  const vw = video.videoWidth;
  const vh = video.videoHeight;
  if (!(vw > 0 && vh > 0) || !(longest > 0)) return null;
  const part = shownRect(vw, vh, crop);
  const scale = Math.min(1, longest / Math.max(part.width, part.height));
  const canvas = document.createElement("canvas");
  canvas.width = Math.max(1, Math.round(part.width * scale));
  canvas.height = Math.max(1, Math.round(part.height * scale));
  try {
    const ctx = canvas.getContext("2d");
    if (!ctx) return null;
    ctx.drawImage(video, part.left, part.top, part.width, part.height, 0, 0, canvas.width, canvas.height);
    const url = canvas.toDataURL("image/jpeg", quality);
    const comma = url.indexOf(",");
    return url.startsWith("data:image/jpeg") && comma > 0 ? url.slice(comma + 1) : null;
  } catch {
    return null;
  }
}
