// Holds the shared precompiled header of the core libraries.
