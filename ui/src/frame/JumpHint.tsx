// The hint bubble beside the open agent's jump button.
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { msg, t, Trans } from "../i18n";
import { JumpIcon } from "./icons";
import {
  dismissJumpHint,
  firstRunOffer,
  JUMP_HINT_DELAY_MS,
  JUMP_HINT_DISMISSED,
  jumpHintDue,
  localDay,
  noteJumpHintShown,
  readJumpHint,
} from "./jumpHintState";
import type { RosterItem } from "./records";
import { useFrame } from "./store";

const TOP_MIN = 56;
const GAP = 14;

function jumpButton(agentId: string): HTMLElement | null {
  for (const el of document.querySelectorAll<HTMLElement>("[data-jump-agent]")) {
    if (el.getAttribute("data-jump-agent") === agentId) return el;
  }
  return null;
}

// `agent` is the open agent while the hint may show, else null.
export function JumpHint({ agent, rtl }: { agent: RosterItem | null; rtl: boolean }) {
  const store = useFrame();
  const [shown, setShown] = useState<RosterItem | null>(null);
  const [place, setPlace] = useState<{ top: number; side: number } | null>(null);
  const bubble = useRef<HTMLDivElement | null>(null);

  const offering = firstRunOffer.value;
  useEffect(() => {
    setShown(null);
    if (!agent || offering) return;
    const timer = setTimeout(() => {
      const today = localDay();
      if (!jumpHintDue(readJumpHint(), today) || !jumpButton(agent.id)) return;
      noteJumpHintShown(today);
      setShown(agent);
    }, JUMP_HINT_DELAY_MS);
    return () => clearTimeout(timer);
  }, [agent?.id, offering]);

  useEffect(() => {
    const hide = () => setShown(null);
    window.addEventListener(JUMP_HINT_DISMISSED, hide);
    return () => window.removeEventListener(JUMP_HINT_DISMISSED, hide);
  }, []);

  useEffect(() => {
    store.hinting.value = shown?.id ?? null;
    return () => {
      store.hinting.value = null;
    };
  }, [shown?.id]);

  useLayoutEffect(() => {
    if (!shown) return;
    const measure = () => {
      const button = jumpButton(shown.id);
      if (!button) return;
      const rect = button.getBoundingClientRect();
      const height = bubble.current?.offsetHeight ?? 0;
      const top = Math.max(TOP_MIN, rect.top + rect.height / 2 - height / 2);
      const side = rtl ? window.innerWidth - rect.left + GAP : rect.right + GAP;
      setPlace((p) => (p && p.top === top && p.side === side ? p : { top, side }));
    };
    measure();
    window.addEventListener("resize", measure);
    // Capture: the sidebar's list scrolls on its own.
    document.addEventListener("scroll", measure, true);
    return () => {
      window.removeEventListener("resize", measure);
      document.removeEventListener("scroll", measure, true);
    };
  }, [shown?.id, rtl]);

  if (!shown) return null;
  const style = place
    ? { top: `${place.top}px`, [rtl ? "right" : "left"]: `${place.side}px` }
    : { visibility: "hidden" };
  return (
    <div ref={bubble} class="vantor-jump-hint" role="status" style={style}>
      <p>
        <Trans
          message={msg(
            "Drag <0>{name}</0> onto your Desktop, or click <1/> to jump them out into their own window.",
          )}
          values={{ name: shown.name }}
          components={[<strong />, <JumpIcon />]}
        />
      </p>
      <button type="button" class="vantor-button vantor-button-primary" onClick={() => dismissJumpHint()}>
        {t("Got it")}
      </button>
    </div>
  );
}
