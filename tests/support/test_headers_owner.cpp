// The target that owns the test programs' precompiled header (test_headers.h); it runs nothing.
int main() { return 0; }
