// Types of the import graph script's functions that the tests call.
export declare const SRC: string;
export declare function walk(dir: string, out?: string[]): string[];
export declare function importsOf(source: string): string[];
export declare function moduleGraph(src?: string): Map<string, string[]>;
export declare function folderGraph(
  modules: Map<string, string[]>,
  src?: string,
): Map<string, Map<string, number>>;
export declare function circles(graph: Map<string, string[]>): string[][];
