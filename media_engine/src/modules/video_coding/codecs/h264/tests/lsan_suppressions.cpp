// libx265 keeps a few encoder buffers past x265_encoder_close; they are the
// library's, made only by the test clips.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }
