// The "My plan for you" cards under an agent's chat message, with their routine and watch switches.
import { useState } from "preact/hooks";
import { openAccountPage } from "../account/consolePages";
import { formatList, t } from "../i18n";
import { useFrame } from "../frame/store";
import {
  connectRoute,
  connectorName,
  distinctPlans,
  roleFooterPath,
  type PlanEntry,
  type RolePlan,
} from "./rolePlan";
import { setRoleSwitch } from "./roles";
import { readGoogleAppSource } from "../setup/requests";
import { googleAppReady } from "../setup/status";
import { connectorTargetOf } from "../setup/targets";
import "./agenda.css";

function EntrySwitch({
  entry,
  plan,
  agent,
  mayChange,
  watch,
}: {
  entry: PlanEntry;
  plan: RolePlan;
  agent: string;
  mayChange: boolean;
  watch: boolean;
}) {
  const [on, setOn] = useState(entry.enabled);
  const [said, setSaid] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const flip = async () => {
    const next = !on;
    setOn(next);
    setSaid(null);
    setBusy(true);
    const role = plan.roles.find((r) => r.id === entry.roleId);
    try {
      await setRoleSwitch(
        agent,
        {
          groupId: role?.groupId ?? null,
          roleId: entry.roleId,
          routineId: watch ? null : entry.id,
          watchId: watch ? entry.id : null,
        },
        next,
      );
      setSaid(t("Saved"));
    } catch {
      setOn(!next);
      setSaid(t("That didn’t save. Try again."));
    } finally {
      setBusy(false);
    }
  };
  return (
    <li class="vantor-plan-entry">
      <span>{entry.label}</span>
      {entry.when && <span class="vantor-plan-when">{entry.when}</span>}
      {!on && <span class="vantor-plan-off">{t("Switched off")}</span>}
      {mayChange && (
        <input
          type="checkbox"
          role="switch"
          checked={on}
          disabled={busy}
          aria-label={t("Keep doing: {label}", { label: entry.label })}
          onChange={() => void flip()}
        />
      )}
      {said && <span role="status">{said}</span>}
    </li>
  );
}

function Entries({
  title,
  intro,
  entries,
  ...rest
}: {
  title: string;
  intro: string;
  entries: PlanEntry[];
  plan: RolePlan;
  agent: string;
  mayChange: boolean;
  watch: boolean;
}) {
  if (!entries.length) return null;
  return (
    <div>
      <h4>{title}</h4>
      <p>{intro}</p>
      <ul>
        {entries.map((e) => (
          <EntrySwitch key={e.id} entry={e} {...rest} />
        ))}
      </ul>
    </div>
  );
}

// Google goes to the account setup only once the workspace's Google app is there; until then
// its page sets the app up first.
function ConnectEntry({ connector, why, agent }: { connector: string; why: string | null; agent: string }) {
  const store = useFrame();
  const [checking, setChecking] = useState(false);
  const [failed, setFailed] = useState(false);
  const target = connectorTargetOf(connector);
  const route = target?.provider === "google" || !target ? connectRoute(connector, agent) : null;
  const connect = async () => {
    setFailed(false);
    if (target?.provider === "google") {
      setChecking(true);
      let source: string | null;
      try {
        source = await readGoogleAppSource();
      } catch {
        setFailed(true);
        return;
      } finally {
        setChecking(false);
      }
      if (googleAppReady(source)) void store.setup.openSetup(agent, target);
      else if (route?.kind === "web") void openAccountPage(store, route.path);
    } else if (target) void store.setup.openSetup(agent, target);
    else if (route?.kind === "apps") store.openTool("apps");
    else if (route) void openAccountPage(store, route.path);
  };
  return (
    <li>
      <strong>{connectorName(connector)}</strong>
      {why && <span> {why}</span>}{" "}
      {(target || route) && (
        <button
          type="button"
          class="vantor-button vantor-button-secondary"
          disabled={checking}
          onClick={() => void connect()}
        >
          {t("Connect")}
        </button>
      )}
      {failed && (
        <p class="vantor-chat-error" role="alert">
          {t("I couldn’t check how Google connects for this workspace. Try Connect again.")}
        </p>
      )}
    </li>
  );
}

function PlanCard({
  plan,
  agent,
  agentName,
  mayChange,
}: {
  plan: RolePlan;
  agent: string;
  agentName: string;
  mayChange: boolean;
}) {
  const store = useFrame();
  const footer = roleFooterPath(agent);
  const open = (path: string) => void openAccountPage(store, path);
  return (
    <section class="vantor-plan" aria-label={t("My plan for you")}>
      <h3>{t("My plan for you")}</h3>
      {plan.roles.length > 0 && (
        <p class="vantor-plan-roles">
          {t("As your {roles}", { roles: formatList(plan.roles.map((r) => r.name)) })}
        </p>
      )}
      <Entries
        title={t("What I started")}
        intro={t("These are on my schedule now. Switch off anything you don’t want.")}
        entries={plan.started}
        plan={plan}
        agent={agent}
        mayChange={mayChange}
        watch={false}
      />
      <Entries
        title={t("What I keep an eye on")}
        intro={t("I only look. I’ll ask before I do anything about it.")}
        entries={plan.watching}
        plan={plan}
        agent={agent}
        mayChange={mayChange}
        watch={true}
      />
      {plan.connect.length > 0 && (
        <div>
          <h4>{t("To do more, connect")}</h4>
          <ul>
            {plan.connect.map((c) => (
              <ConnectEntry key={c.connector} connector={c.connector} why={c.why} agent={agent} />
            ))}
          </ul>
        </div>
      )}
      {plan.firstProjects.length > 0 && (
        <div>
          <h4>{t("My first projects")}</h4>
          <ol>
            {plan.firstProjects.map((p, i) => (
              <li key={i}>{p}</li>
            ))}
          </ol>
        </div>
      )}
      {footer && (
        <button type="button" class="vantor-link" onClick={() => open(footer)}>
          {t("You can change any of this later on {name}’s page, under Role.", { name: agentName })}
        </button>
      )}
    </section>
  );
}

export function RolePlans({
  plans,
  agent,
  agentName,
}: {
  plans: readonly unknown[];
  agent: string;
  agentName: string;
}) {
  const shown = distinctPlans(plans);
  return shown.length ? <PlanCards shown={shown} agent={agent} agentName={agentName} /> : null;
}

function PlanCards({ shown, agent, agentName }: { shown: RolePlan[]; agent: string; agentName: string }) {
  const store = useFrame();
  return (
    <>
      {shown.map((plan, i) => (
        <PlanCard key={i} plan={plan} agent={agent} agentName={agentName} mayChange={store.admin.value} />
      ))}
    </>
  );
}
