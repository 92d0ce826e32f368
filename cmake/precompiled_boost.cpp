// The object that carries the shared precompiled header (see precompiled_boost.cmake).
