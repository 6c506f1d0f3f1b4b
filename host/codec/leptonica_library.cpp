// Leptonica loaded when it is first used: the functions of it the host calls
// (--prepare's dark regions, the explanation pictures' legend), defined here
// under Leptonica's own names and declarations (allheaders.h), each looking
// up its namesake in the library on its first call and forwarding to it. A
// run that prepares nothing and draws no picture never maps Leptonica and
// the libraries it brings (WebP, GIF, ...), and starts that much sooner.
//
// The library is the one the build found (KTO_LEPTONICA_SONAME). Where it
// cannot be loaded, the functions answer as Leptonica does to a call it
// refuses: no image, no box, an error status, a zero size; the callers
// already handle those.
#include <leptonica/allheaders.h>

#include <dlfcn.h>

#include <mutex>

namespace {

void* Library() {
    static void* library = nullptr;
    static std::once_flag loaded;
    std::call_once(loaded, [] { library = dlopen(KTO_LEPTONICA_SONAME, RTLD_NOW | RTLD_LOCAL); });
    return library;
}

// The library's function of that name, or null.
template <typename Function>
Function Find(const char* name) {
    void* library = Library();
    return library == nullptr ? nullptr : reinterpret_cast<Function>(dlsym(library, name));
}

}  // namespace

// Each function: its namesake in the library, looked up once (a static
// local: thread-safe), called with the same arguments; refused values
// where the library is missing.
#define KTO_LEPTONICA(name) static const auto real = Find<decltype(&::name)>(#name)

extern "C" {

PIX* pixCreate(l_int32 width, l_int32 height, l_int32 depth) {
    KTO_LEPTONICA(pixCreate);
    return real != nullptr ? real(width, height, depth) : nullptr;
}
void pixDestroy(PIX** ppix) {
    KTO_LEPTONICA(pixDestroy);
    if (real != nullptr) real(ppix);
}
l_ok pixZero(PIX* pix, l_int32* pempty) {
    KTO_LEPTONICA(pixZero);
    return real != nullptr ? real(pix, pempty) : 1;
}
l_uint32* pixGetData(PIX* pix) {
    KTO_LEPTONICA(pixGetData);
    return real != nullptr ? real(pix) : nullptr;
}
l_int32 pixGetWpl(const PIX* pix) {
    KTO_LEPTONICA(pixGetWpl);
    return real != nullptr ? real(pix) : 0;
}
l_int32 pixGetWidth(const PIX* pix) {
    KTO_LEPTONICA(pixGetWidth);
    return real != nullptr ? real(pix) : 0;
}
l_int32 pixGetHeight(const PIX* pix) {
    KTO_LEPTONICA(pixGetHeight);
    return real != nullptr ? real(pix) : 0;
}
l_ok pixRasterop(PIX* pixd, l_int32 dx, l_int32 dy, l_int32 dw, l_int32 dh, l_int32 op, PIX* pixs, l_int32 sx,
                 l_int32 sy) {
    KTO_LEPTONICA(pixRasterop);
    return real != nullptr ? real(pixd, dx, dy, dw, dh, op, pixs, sx, sy) : 1;
}
PIX* pixCreateNoInit(l_int32 width, l_int32 height, l_int32 depth) {
    KTO_LEPTONICA(pixCreateNoInit);
    return real != nullptr ? real(width, height, depth) : nullptr;
}
l_ok pixSetPadBits(PIX* pix, l_int32 val) {
    KTO_LEPTONICA(pixSetPadBits);
    return real != nullptr ? real(pix, val) : 1;
}
PIX* pixSeedfillBinary(PIX* pixd, PIX* pixs, PIX* pixm, l_int32 connectivity) {
    KTO_LEPTONICA(pixSeedfillBinary);
    return real != nullptr ? real(pixd, pixs, pixm, connectivity) : nullptr;
}
PIX* pixSubtract(PIX* pixd, PIX* pixs1, PIX* pixs2) {
    KTO_LEPTONICA(pixSubtract);
    return real != nullptr ? real(pixd, pixs1, pixs2) : nullptr;
}
BOXA* pixConnCompBB(PIX* pixs, l_int32 connectivity) {
    KTO_LEPTONICA(pixConnCompBB);
    return real != nullptr ? real(pixs, connectivity) : nullptr;
}
l_int32 boxaGetCount(BOXA* boxa) {
    KTO_LEPTONICA(boxaGetCount);
    return real != nullptr ? real(boxa) : 0;
}
l_ok boxaGetBoxGeometry(BOXA* boxa, l_int32 index, l_int32* px, l_int32* py, l_int32* pw, l_int32* ph) {
    KTO_LEPTONICA(boxaGetBoxGeometry);
    return real != nullptr ? real(boxa, index, px, py, pw, ph) : 1;
}
void boxaDestroy(BOXA** pboxa) {
    KTO_LEPTONICA(boxaDestroy);
    if (real != nullptr) real(pboxa);
}
void boxDestroy(BOX** pbox) {
    KTO_LEPTONICA(boxDestroy);
    if (real != nullptr) real(pbox);
}
BOX* boxCreate(l_int32 x, l_int32 y, l_int32 w, l_int32 h) {
    KTO_LEPTONICA(boxCreate);
    return real != nullptr ? real(x, y, w, h) : nullptr;
}
PIX* pixClipRectangle(PIX* pixs, BOX* box, BOX** pboxc) {
    KTO_LEPTONICA(pixClipRectangle);
    return real != nullptr ? real(pixs, box, pboxc) : nullptr;
}
PIX* pixReduceRankBinary2(PIX* pixs, l_int32 level, l_uint8* intab) {
    KTO_LEPTONICA(pixReduceRankBinary2);
    return real != nullptr ? real(pixs, level, intab) : nullptr;
}
l_ok pixSetTextline(PIX* pixs, L_BMF* bmf, const char* textstr, l_uint32 val, l_int32 x0, l_int32 y0, l_int32* pwidth,
                    l_int32* poverflow) {
    KTO_LEPTONICA(pixSetTextline);
    return real != nullptr ? real(pixs, bmf, textstr, val, x0, y0, pwidth, poverflow) : 1;
}
void leptSetStderrHandler(void (*handler)(const char*)) {
    KTO_LEPTONICA(leptSetStderrHandler);
    if (real != nullptr) real(handler);
}
L_BMF* bmfCreate(const char* dir, l_int32 fontsize) {
    KTO_LEPTONICA(bmfCreate);
    return real != nullptr ? real(dir, fontsize) : nullptr;
}
void bmfDestroy(L_BMF** pbmf) {
    KTO_LEPTONICA(bmfDestroy);
    if (real != nullptr) real(pbmf);
}
l_ok bmfGetStringWidth(L_BMF* bmf, const char* textstr, l_int32* pw) {
    KTO_LEPTONICA(bmfGetStringWidth);
    return real != nullptr ? real(bmf, textstr, pw) : 1;
}

}  // extern "C"
