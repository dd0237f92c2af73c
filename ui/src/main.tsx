import "./core/entryMark";
import "./styles.css";
import { startMark } from "./core/startMarks";
import { boot } from "./app/boot";

startMark("entry-evaluated");
void boot();
