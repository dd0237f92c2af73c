export { AgentHighlight } from "../drag/ghost";
