import { signal } from "@preact/signals";
import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/preact";
import { describe, expect, it, vi } from "vitest";
import { DialogHost } from "../app/dialogs";
import type { MockBridge } from "../core/mockBridge";
import { flushPromises, installMockBridge } from "../core/testing";
import type { FrameStore } from "../frame/store";
import { AgencyView } from "./AgencyView";
import { MissionDialog } from "./MissionDialog";
import { MISSION_DEFAULTS, missionSpec } from "./mission";
import { WorkBand } from "./WorkBand";
import { WorkTool } from "./WorkTool";

const NOW = Date.UTC(2026, 11, 17, 12, 0, 0, 400);
const NOW_S = Math.round(NOW / 1000);

const running = {
  id: "job_1",
  title: "Audit invoices",
  state: "running",
  room_id: "room_1",
  members: [{ principal_kind: "agent", principal_id: "demo" }],
  projection: { current_phase: "Reading", milestones: { completed: 1, total: 3 } },
};
const withMission = {
  ...running,
  id: "job_2",
  mission: { id: "mission_9", version: 3, state: "active", budgets: { cash_usd: { remaining: 12.5 } } },
};

async function found(selector: string): Promise<Element> {
  return waitFor(() => {
    const el = document.querySelector(selector);
    if (!el) throw new Error(`no ${selector}`);
    return el;
  });
}

function field(label: string): HTMLElement {
  return screen.getByLabelText(label);
}

function type(el: HTMLElement, value: string) {
  fireEvent.input(el, { target: { value } });
}

function numberField(name: string): HTMLElement {
  return document.querySelector(`[data-vantor-field="${name}"]`) as HTMLElement;
}

// The page's own confirmation or prompt (not the agency view, itself a dialog).
async function pageDialog(): Promise<HTMLElement> {
  const message = await waitFor(() => {
    const el = document.getElementById("vantor-dialog-message");
    if (!el) throw new Error("no dialog yet");
    return el;
  });
  return message.closest(".vantor-dialog") as HTMLElement;
}

// Accepts it as proposed.
async function accept() {
  const buttons = within(await pageDialog()).getAllByRole("button");
  fireEvent.click(buttons[buttons.length - 1]!);
  await flushPromises(10);
}

describe("the Mission spec", () => {
  const form = {
    ...MISSION_DEFAULTS,
    title: "  Ship the report ",
    objective: " Write it up\n",
    evidence: " Sponsor signs off ",
    constraints: "  ",
    kind: "research" as const,
    days: "0.5",
    cash: "0",
    compute: "2.5",
    outreach: "",
    external: "3",
  };

  it("is sent byte for byte, trimmed, with only the positive budgets and a half-day deadline", async () => {
    const bridge = installMockBridge().answer("create_mission", { id: "mission_1" });
    const started = vi.fn();
    const closed = vi.fn();
    render(
      <MissionDialog
        agentName="demo"
        displayName="Demo Agent"
        onClose={closed}
        onStarted={started}
        now={() => NOW}
      />,
    );
    const start = screen.getByRole("button", { name: "Start preflight" });
    type(field("Mission title"), form.title);
    type(field("Objective — what outcome should the Agent achieve?"), form.objective);
    expect(start).toHaveProperty("disabled", true);
    type(field("Evidence of success — what must be measurably true?"), form.evidence);
    type(field("Constraints or prohibited approaches (optional)"), form.constraints);
    fireEvent.change(screen.getByRole("combobox"), { target: { value: "research" } });
    for (const name of ["days", "cash", "compute", "outreach", "external"] as const)
      type(numberField(name), form[name]);
    fireEvent.click(start);
    await flushPromises(10);

    const [args] = bridge.callsOf("create_mission") as Array<{ spec: { client_ref: string } }>;
    expect(args!.spec.client_ref).toMatch(
      /^native:[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/,
    );
    expect(JSON.stringify(args).replace(args!.spec.client_ref, "native:U")).toBe(
      `{"spec":{"client_ref":"native:U","title":"Ship the report","kind":"research","objective":"Write it up",` +
        `"success_metrics":{"sponsor_acceptance":"Sponsor signs off"},"constraints":{},` +
        `"authority":{"service_research":true,"account_creation":"approval_required",` +
        `"payment":"budget_and_approval_required","legal_acceptance":"approval_required",` +
        `"external_action":"approval_required"},` +
        `"status_policy":{"interval_seconds":86400,"on_material_change":true,"on_blocked":true},` +
        `"budgets":{"compute_credits":2.5,"external_actions":3},"deadline_at":${NOW_S + 43_200},` +
        `"privacy_boundary":"standard","lead_agent":"demo","visibility":"members","initial_state":"preflight"}}`,
    );
    expect(closed).toHaveBeenCalled();
    expect(started).toHaveBeenCalled();
  });

  it("keeps the constraints as sponsor instructions", () => {
    const built = missionSpec({ ...form, constraints: " No cold calls " }, "demo", NOW, () => "u");
    expect("spec" in built && built.spec["constraints"]).toEqual({ sponsor_instructions: "No cold calls" });
  });

  it.each([
    ["0", "", "Deadline must be a positive number of days."],
    ["-1", "", "Deadline must be a positive number of days."],
    ["", "", "Deadline must be a positive number of days."],
    ["7", "-1", "Mission budgets must be zero or positive."],
    ["7", "-0.01", "Mission budgets must be zero or positive."],
  ])("refuses %j days with cash %j and sends nothing", async (days, cash, sentence) => {
    const bridge = installMockBridge();
    render(<MissionDialog agentName="demo" displayName="Demo" onClose={() => {}} onStarted={() => {}} />);
    type(field("Mission title"), "t");
    type(field("Objective — what outcome should the Agent achieve?"), "o");
    type(field("Evidence of success — what must be measurably true?"), "e");
    type(numberField("days"), days);
    if (cash) type(numberField("cash"), cash);
    fireEvent.click(screen.getByRole("button", { name: "Start preflight" }));
    await flushPromises();
    expect(screen.getByRole("alert").textContent).toBe(sentence);
    expect(bridge.callsOf("create_mission")).toEqual([]);
  });
});

function storeWith(jobs: unknown[]): FrameStore & { loadJobs: ReturnType<typeof vi.fn> } {
  return { jobs: signal(jobs), loadJobs: vi.fn(() => Promise.resolve()) } as never;
}

function tool(bridge: MockBridge, jobs: unknown[], agentName = "demo") {
  const reload = vi.fn();
  render(
    <>
      <WorkTool agentName={agentName} displayName="Demo Agent" jobs={jobs} error={null} reload={reload} />
      <DialogHost />
    </>,
  );
  return { bridge, reload };
}

describe("work controls", () => {
  it.each([
    ["a completed job", { ...running, state: "completed" }],
    ["a completed Mission job", { ...withMission, state: "completed" }],
    [
      "a job whose Mission ended",
      { ...withMission, mission: { ...withMission.mission, state: "succeeded" } },
    ],
    ["a Mission without a version", { ...withMission, mission: { ...withMission.mission, version: "3" } }],
  ])("offers no controls for %s", (_, job) => {
    installMockBridge();
    render(<WorkBand store={storeWith([job])} roomId="room_1" />);
    expect(screen.getByText("Audit invoices")).toBeTruthy();
    expect(screen.queryByRole("button")).toBeNull();
    cleanup();
    tool(installMockBridge(), [job]);
    expect(screen.getByText("Audit invoices")).toBeTruthy();
    for (const name of ["Stop", "Pause", "Resume"]) expect(screen.queryByRole("button", { name })).toBeNull();
  });

  it.each([
    [
      "the band stops a Mission",
      "room",
      withMission,
      "Stop",
      "set_mission_state",
      {
        missionId: "mission_9",
        state: "cancelled",
        expectedVersion: 3,
        conclusion: "Stopped by the sponsor from the shared Room.",
      },
    ],
    [
      "the band resumes a paused job",
      "room",
      { ...running, state: "paused" },
      "Resume",
      "pause_job",
      { jobId: "job_1", paused: false },
    ],
    [
      "the band stops a job",
      "room",
      running,
      "Stop",
      "stop_job",
      { jobId: "job_1", reason: "Stopped by the user from the shared Room." },
    ],
    [
      "a card stops a Mission",
      "workspace",
      withMission,
      "Stop",
      "set_mission_state",
      {
        missionId: "mission_9",
        state: "cancelled",
        expectedVersion: 3,
        conclusion: "Stopped by the sponsor from the Agent workspace.",
      },
    ],
    [
      "a card pauses a Mission",
      "workspace",
      withMission,
      "Pause",
      "set_mission_state",
      { missionId: "mission_9", state: "paused", expectedVersion: 3, conclusion: null },
    ],
    [
      "a card stops a job",
      "workspace",
      running,
      "Stop",
      "stop_job",
      { jobId: "job_1", reason: "Stopped by the user from the Agent workspace." },
    ],
  ] as const)("%s", async (_, place, job, button, cmd, args) => {
    const bridge = installMockBridge().answer(cmd, {});
    const store = storeWith([job]);
    let reload: () => unknown = store.loadJobs;
    if (place === "room")
      render(
        <>
          <WorkBand store={store} roomId="room_1" />
          <DialogHost />
        </>,
      );
    else reload = tool(bridge, [job]).reload;
    fireEvent.click(screen.getByRole("button", { name: button }));
    if (button === "Stop") {
      expect(await screen.findByText(/^Stop “Audit invoices”\? Completed outputs/)).toBeTruthy();
      await accept();
    }
    await flushPromises(10);
    expect(bridge.callsOf(cmd)).toEqual([args]);
    expect(reload).toHaveBeenCalled();
  });

  it("shows a failure in a dialog and does not re-read", async () => {
    installMockBridge().reject("pause_job", "Error: job is locked");
    const store = storeWith([running]);
    render(
      <>
        <WorkBand store={store} roomId="room_1" />
        <DialogHost />
      </>,
    );
    fireEvent.click(screen.getByRole("button", { name: "Pause" }));
    const dialog = await screen.findByRole("alertdialog");
    expect(dialog.textContent).toContain("Couldn’t update this work");
    expect(dialog.textContent).toContain("job is locked");
    fireEvent.click(within(dialog).getByRole("button"));
    expect(store.loadJobs).not.toHaveBeenCalled();
  });

  it("keeps a stop that was not confirmed unsent", async () => {
    const bridge = installMockBridge();
    render(
      <>
        <WorkBand store={storeWith([running])} roomId="room_1" />
        <DialogHost />
      </>,
    );
    fireEvent.click(screen.getByRole("button", { name: "Stop" }));
    fireEvent.click(await screen.findByRole("button", { name: "Cancel" }));
    await flushPromises();
    expect(bridge.calls).toEqual([]);
  });

  it("shows the band only for the open Room's job, with its facts and chips", () => {
    installMockBridge();
    const waiting = {
      ...withMission,
      projection: {
        ...running.projection,
        attention: { required: true, reason: "Needs a login", action: "Sign in" },
      },
      mission: { ...withMission.mission, pending_approval_count: 2 },
    };
    const { container } = render(<WorkBand store={storeWith([waiting])} roomId="room_1" />);
    const text = container.textContent ?? "";
    for (const part of [
      "Waiting for you",
      "Mission · Active",
      "Now: Reading",
      "1 of 3 milestones",
      "demo",
      "$12.50 budget remaining",
      "2 decisions pending",
      "Needs a login",
      "Sign in",
    ])
      expect(text).toContain(part);
    expect(container.querySelector("[data-vantor-mission-chip]")!.className).toContain("sulphur");
    render(<WorkBand store={storeWith([waiting])} roomId="room_2" />);
    expect(document.querySelectorAll("[data-vantor-view='work-band']")).toHaveLength(1);
  });
});

describe("the work tool", () => {
  const jobs = [
    {
      id: "a",
      title: "As member",
      state: "open",
      members: [{ principal_kind: "agent", principal_id: "Demo" }],
    },
    { id: "b", title: "By task", state: "paused", tasks: [{ assigned_agent: "DEMO" }] },
    { id: "c", title: "On the team", state: "completed", projection: { team: [{ id: "demo" }] } },
    {
      id: "d",
      title: "Someone else",
      state: "open",
      members: [{ principal_kind: "agent", principal_id: "scout" }],
    },
    {
      id: "e",
      title: "A person",
      state: "open",
      members: [{ principal_kind: "human", principal_id: "demo" }],
    },
  ];

  it("lists the agent's jobs without case, active first and finished ones under History", () => {
    tool(installMockBridge(), jobs);
    const titles = [...document.querySelectorAll("[data-vantor-job] .vantor-work-title")].map(
      (e) => e.textContent,
    );
    expect(titles).toEqual(["As member", "By task", "On the team"]);
    const history = screen.getByText("History (1)").closest("details")!;
    expect(within(history).getByText("On the team")).toBeTruthy();
    expect(within(history).queryByText("As member")).toBeNull();
    expect(screen.queryByText("No durable work yet")).toBeNull();
  });

  it("reads the jobs when it opens, shows the empty and error texts and opens Rooms in the main window", async () => {
    const bridge = installMockBridge();
    const { reload } = tool(bridge, [
      { ...running, members: [{ principal_kind: "agent", principal_id: "demo" }] },
    ]);
    expect(reload).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByRole("button", { name: "Open Room" }));
    await flushPromises();
    expect(bridge.emitted).toEqual([
      { event: "desktop-open-room", payload: { roomId: "room_1" }, target: "main" },
    ]);
    fireEvent.click(screen.getByRole("button", { name: "Refresh work" }));
    expect(reload).toHaveBeenCalledTimes(2);

    render(<WorkTool agentName="nobody" displayName="N" jobs={[]} error={null} reload={() => {}} />);
    expect(screen.getByText("No durable work yet")).toBeTruthy();
    render(<WorkTool agentName="nobody" displayName="N" jobs={[]} error="offline" reload={() => {}} />);
    expect(screen.getByText("Couldn’t load work — offline")).toBeTruthy();
  });
});

const PACKAGE = {
  id: "pkg_1",
  title: "Invoice tracker",
  version: 2,
  file_count: 1,
  size_bytes: 2048,
  created_by: "scout",
  content_hash: "sha256:aaa",
  permissions: ["files.read"],
  evidence_manifest: { tests: ["t1", "t2"], secret_scan: "clean" },
  state: "pending_review",
};

function agency(
  options: { charter?: unknown; packages?: unknown[]; proposals?: unknown[] } = {},
): MockBridge {
  const bridge = installMockBridge()
    .answer("get_agency_charter", options.charter ?? { version: 1, charter: null })
    .answer("list_mission_goal_proposals", { proposals: options.proposals ?? [] })
    .answer("list_agent_app_packages", { packages: options.packages ?? [PACKAGE] });
  render(
    <>
      <AgencyView onClose={() => {}} />
      <DialogHost />
    </>,
  );
  return bridge;
}

describe("the agency view", () => {
  it("saves the edited charter with the version it read, negative ceilings as 0", async () => {
    const bridge = agency({
      charter: {
        version: 4,
        charter: {
          self_goals: "proposal_only",
          max_cash_usd: 20,
          allowed_kinds: ["research"],
          allow_publish: true,
        },
      },
    }).answer("set_agency_charter", {});
    await screen.findByText("Agency Charter");
    type(numberField("max_duration_days"), "-5");
    type(numberField("max_outreach_count"), "abc");
    type(numberField("max_compute_credits"), "1.25");
    type(numberField("allowed_kinds"), " research, ,business ,");
    type(numberField("allowed_action_classes"), " ");
    fireEvent.click(numberField("allow_outreach"));
    fireEvent.click(screen.getByRole("button", { name: "Save Charter" }));
    await flushPromises(10);
    expect(bridge.callsOf("set_agency_charter")).toEqual([
      {
        charter: {
          self_goals: "proposal_only",
          max_active_self_missions: 0,
          max_duration_days: 0,
          max_cash_usd: 20,
          max_compute_credits: 1.25,
          max_human_attention: 0,
          max_outreach_count: 0,
          max_external_actions: 0,
          allowed_kinds: ["research", "business"],
          allowed_action_classes: [],
          allow_outreach: true,
          allow_account_creation: false,
          allow_legal_acceptance: false,
          allow_data_disclosure: false,
          allow_publish: true,
          allow_irreversible_action: false,
        },
        expectedVersion: 4,
      },
    ]);
    await waitFor(() => expect(bridge.callsOf("get_agency_charter")).toHaveLength(2));
  });

  it("approves a proposal after confirming, then reads all three again", async () => {
    const bridge = agency({
      proposals: [
        {
          id: "p1",
          title: "Chase invoices",
          rationale: "Three are overdue",
          state: "proposed",
          mission_spec: { a: 1 },
        },
      ],
    }).answer("decide_mission_goal_proposal", {});
    fireEvent.click(await screen.findByRole("button", { name: "Approve to preflight" }));
    expect(await screen.findByText("Approve “Chase invoices”?")).toBeTruthy();
    await accept();
    expect(bridge.callsOf("decide_mission_goal_proposal")).toEqual([
      { proposalId: "p1", decision: "approved", note: "Approved in Vantor Chat." },
    ]);
    await waitFor(() => {
      for (const cmd of ["get_agency_charter", "list_mission_goal_proposals", "list_agent_app_packages"])
        expect(bridge.callsOf(cmd)).toHaveLength(2);
    });
  });

  it("shows package facts with their fallbacks", async () => {
    agency();
    const card = await screen.findByText("Invoice tracker").then((e) => e.closest("li")!);
    const text = card.textContent ?? "";
    for (const part of [
      "v2",
      "1 file · 2 kB · by scout",
      "Entrypoint: unspecified",
      "Permissions: files.read",
      "Data access: none declared",
      "Tests: 2 evidence items",
      "Secret scan: clean",
      "Path/type scan: unknown",
    ])
      expect(text).toContain(part);
  });

  it("approves nothing with three of four checks", async () => {
    const bridge = agency().answer("get_agent_app_package", { ...PACKAGE, source: "main()" });
    fireEvent.click(await screen.findByRole("button", { name: "Load immutable source" }));
    await screen.findByText("main()");
    for (const key of ["source_reviewed", "permissions_reviewed", "data_handling_reviewed"])
      fireEvent.click(document.querySelector(`[data-vantor-check="${key}"]`)!);
    fireEvent.click(screen.getByRole("button", { name: "Approve exact hash" }));
    await flushPromises();
    expect(screen.getByText("Complete every App review check before approval.")).toBeTruthy();
    expect(screen.queryByRole("dialog", { name: /Record the review/ })).toBeNull();
    expect(bridge.callsOf("review_agent_app_package")).toEqual([]);

    fireEvent.click(document.querySelector(`[data-vantor-check="license_reviewed"]`)!);
    fireEvent.click(screen.getByRole("button", { name: "Approve exact hash" }));
    await accept();
    expect(bridge.callsOf("review_agent_app_package")).toEqual([
      {
        packageId: "pkg_1",
        status: "approved",
        expectedContentHash: "sha256:aaa",
        checklist: {
          source_reviewed: true,
          permissions_reviewed: true,
          data_handling_reviewed: true,
          license_reviewed: true,
        },
        note: "Immutable source and evidence manifest reviewed.",
      },
    ]);
  });

  it("lets the source check be ticked only after the source loaded", async () => {
    agency();
    const check = (await found(`[data-vantor-check="source_reviewed"]`)) as HTMLInputElement;
    expect(check.disabled).toBe(true);
  });

  it("refuses a package whose hash changed between list and load until the list is read again", async () => {
    const bridge = agency().answer("get_agent_app_package", {
      ...PACKAGE,
      content_hash: "sha256:bbb",
      source: "x",
    });
    fireEvent.click(await screen.findByRole("button", { name: "Load immutable source" }));
    expect(
      await screen.findByText("The App source hash changed during review; reload the catalog."),
    ).toBeTruthy();
    expect(screen.queryByText("x")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Approve exact hash" }));
    await flushPromises();
    expect(bridge.callsOf("review_agent_app_package")).toEqual([]);
    expect(
      (document.querySelector(`[data-vantor-check="license_reviewed"]`) as HTMLInputElement).disabled,
    ).toBe(true);

    bridge.answer("list_agent_app_packages", { packages: [{ ...PACKAGE, content_hash: "sha256:bbb" }] });
    fireEvent.click(screen.getByRole("button", { name: "Reload" }));
    await waitFor(() => expect(screen.queryByText(/hash changed during review/)).toBeNull());
    fireEvent.click(screen.getByRole("button", { name: "Load immutable source" }));
    expect(await screen.findByText("x")).toBeTruthy();
  });

  it("shows a source holding markup as text", async () => {
    agency().answer("get_agent_app_package", {
      ...PACKAGE,
      source: "<script>window.hit = 1</script><b>bold</b>",
    });
    fireEvent.click(await screen.findByRole("button", { name: "Load immutable source" }));
    const pre = await found("pre");
    expect(pre.textContent).toBe("<script>window.hit = 1</script><b>bold</b>");
    expect(pre.children).toHaveLength(0);
    expect(screen.getByRole("button", { name: "Hide immutable source" })).toBeTruthy();
  });

  it("rejects with status revoked and the note given; an empty note sends nothing", async () => {
    const bridge = agency().answer("review_agent_app_package", {});
    fireEvent.click(await screen.findByRole("button", { name: "Reject" }));
    const prompt = await pageDialog();
    type(within(prompt).getByRole("textbox"), "  ");
    fireEvent.click(within(prompt).getAllByRole("button").at(-1)!);
    await flushPromises();
    expect(bridge.callsOf("review_agent_app_package")).toEqual([]);

    fireEvent.click(screen.getByRole("button", { name: "Reject" }));
    expect(await screen.findByText("Why should “Invoice tracker” be rejected or revoked?")).toBeTruthy();
    await accept();
    expect(bridge.callsOf("review_agent_app_package")).toEqual([
      {
        packageId: "pkg_1",
        status: "revoked",
        expectedContentHash: "sha256:aaa",
        checklist: {
          source_reviewed: false,
          permissions_reviewed: false,
          data_handling_reviewed: false,
          license_reviewed: false,
        },
        note: "Package is not approved for Agent installation.",
      },
    ]);
  });
});
