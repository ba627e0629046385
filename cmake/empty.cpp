// Keeps a library target valid before any layer has added its sources.
