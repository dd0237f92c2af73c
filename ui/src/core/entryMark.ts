// Imported first by the entry module, so its mark says when the entry's own code began to run.
import { startMark } from "./startMarks";

startMark("entry-evaluating");
