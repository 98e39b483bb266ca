// Not built yet.
extern "C" int scale_pillow(const unsigned char *, int, int, int, unsigned char *, int, int) { return -1; }
