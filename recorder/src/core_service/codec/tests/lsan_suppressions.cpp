// libx265 keeps a few allocations of every encoder it opens until exit;
// they are not ours, so the leak checker is told to leave them alone.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }
