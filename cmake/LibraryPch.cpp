// The library that compiles the shared precompiled header (LibraryPch.h).
