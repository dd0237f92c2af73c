import { act, fireEvent, render, screen } from "@testing-library/preact";
import { useState } from "preact/hooks";
import { expect, it } from "vitest";
import { DictationControl } from "./DictationControl";
import type { DictationDeps } from "./dictation";
import { settle, socketRig, voiceTicket } from "./voiceTestKit";

function Box({
  deps,
  onType,
}: {
  deps: Partial<DictationDeps>;
  onType: (type: (text: string) => void) => void;
}) {
  const [draft, setDraft] = useState("Base");
  onType(setDraft);
  return (
    <div>
      <textarea aria-label="draft" value={draft} readOnly />
      <DictationControl owner="agent-1" context={null} draft={draft} setDraft={setDraft} deps={deps} />
    </div>
  );
}

it("fills the box as dictation hears, and a typed change stops it", async () => {
  const rig = socketRig();
  let type: (text: string) => void = () => {};
  const deps: Partial<DictationDeps> = {
    claim: async () => true,
    languages: async () => ["en"],
    ticket: async () => voiceTicket({ dictation: 1 }),
    review: async () => ({ text: "Reviewed text." }),
    engine: () => ({ open: async () => {}, finishCapture: async () => {}, close: () => {} }),
    socket: rig.factory,
  };
  render(<Box deps={deps} onType={(t) => (type = t)} />);
  const box = screen.getByLabelText("draft") as HTMLTextAreaElement;

  fireEvent.click(screen.getByText("Try dictation"));
  await act(settle);
  await act(() => {
    rig.last().open();
    rig.last().frame({ type: "ready" });
  });
  expect(screen.getByText("Listening live…")).toBeTruthy();
  // The partial, the final and its review come in faster than the box renders them.
  await act(async () => {
    rig.last().frame({ type: "partial", utterance_id: "u1", text: "heard" });
    rig.last().frame({ type: "final", utterance_id: "u1", text: "heard it" });
    await settle();
  });
  expect(box.value).toBe("Base Reviewed text.");
  // A render may still carry one of dictation's earlier texts: that is no typing.
  await act(() => type("Base heard"));
  expect(screen.getByText("Stop dictation")).toBeTruthy();

  await act(() => type("Base Reviewed text. Mine"));
  expect(screen.getByText("Your typed changes were kept. Review the draft before sending.")).toBeTruthy();
  expect(screen.getByText("Try dictation")).toBeTruthy();
  expect(box.value).toBe("Base Reviewed text. Mine");
});

it("runs an outside hold: down starts, up finishes and hands over what was dictated", async () => {
  const rig = socketRig();
  const deps: Partial<DictationDeps> = {
    claim: async () => true,
    languages: async () => ["en"],
    ticket: async () => voiceTicket({ dictation: 1 }),
    review: async () => ({ text: "Open the file." }),
    engine: () => ({ open: async () => {}, finishCapture: async () => {}, close: () => {} }),
    socket: rig.factory,
  };
  const handed: string[] = [];
  function Held({ held }: { held: boolean }) {
    const [draft, setDraft] = useState("");
    return (
      <DictationControl
        owner="agent-1:panel"
        context={null}
        draft={draft}
        setDraft={setDraft}
        held={held}
        onHeldText={(text) => handed.push(text)}
        deps={deps}
      />
    );
  }
  const view = render(<Held held={false} />);
  await act(settle);
  expect(rig.sockets).toHaveLength(0);
  view.rerender(<Held held={true} />);
  await act(settle);
  await act(() => {
    rig.last().open();
    rig.last().frame({ type: "ready" });
  });
  await act(async () => {
    rig.last().frame({ type: "final", utterance_id: "u1", text: "open the file" });
    await settle();
  });
  view.rerender(<Held held={false} />);
  await act(settle);
  expect(rig.last().texts().at(-1)).toEqual({ type: "end" });
  await act(async () => {
    rig.last().frame({ type: "end", reason: "finished" });
    await settle();
    await settle();
  });
  expect(handed).toEqual(["Open the file."]);
});
