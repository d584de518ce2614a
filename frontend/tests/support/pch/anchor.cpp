// Compiles the precompiled header that the frontend test programs share.
