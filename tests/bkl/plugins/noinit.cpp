// A shared object that is not a plug-in: it lacks the init entry point.
extern "C" int something_else(void) { return 1; }
