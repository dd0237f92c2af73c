export { AgentGhost } from "../drag/ghost";
