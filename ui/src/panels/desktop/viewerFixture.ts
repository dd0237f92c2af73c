// A desktop viewer for the stage's tests: its picture of `width` × `height` is drawn in a
// 1000 × 1000 element at the page's top-left corner, letter-boxed as a video element draws it.
import { vi } from "vitest";
import { LiveSession } from "../../live/session/session";
import { RemoteViewer } from "../../live/viewer/viewer";

export const BOX = 1000;

export function pictureViewer(width = 1600, height = 900) {
  const session = new LiveSession({
    target: { kind: "agent", id: "a" },
    caps: async () => ({ webrtc: false, canEncrypt: false, receivableCodecs: [], canGoDirect: false }),
    rooms: async () => {
      throw new Error("not in these tests");
    },
  });
  const viewer = new RemoteViewer(session);
  const video = document.createElement("video");
  const size = { width, height };
  Object.defineProperty(video, "videoWidth", { get: () => size.width });
  Object.defineProperty(video, "videoHeight", { get: () => size.height });
  video.getBoundingClientRect = () => new DOMRect(0, 0, BOX, BOX);
  session.setVideo(video);
  viewer.setVideoSize(width, height);
  viewer.handle({
    kind: "windows",
    windows: [
      { id: 4, app: "Mail", title: "Inbox", width: 900, height: 900 },
      { id: 5, app: "", title: "", width: 1600, height: 900 },
    ],
  });
  return {
    viewer,
    video,
    // No frame yet: the element has no size of picture.
    clear: () => {
      size.width = 0;
      size.height = 0;
    },
  };
}

// The canvas a snapshot draws on: what it drew and how it was encoded.
export function fakeCanvas(base64 = "/9j/AAAA") {
  const drawn: unknown[][] = [];
  const encoded: Array<{ type: string; quality: unknown; width: number; height: number }> = [];
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(
    () => ({ drawImage: (...args: unknown[]) => drawn.push(args.slice(1)) }) as never,
  );
  vi.spyOn(HTMLCanvasElement.prototype, "toDataURL").mockImplementation(function (
    this: HTMLCanvasElement,
    type?: string,
    quality?: unknown,
  ) {
    encoded.push({ type: type ?? "", quality, width: this.width, height: this.height });
    return `data:image/jpeg;base64,${base64}`;
  });
  return { drawn, encoded };
}
