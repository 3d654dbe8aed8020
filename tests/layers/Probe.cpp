// Compiled as part of one layer, it includes one header: the layering tests
// expect it to build when that header's layer is below, and to fail when it
// is above.
#include QUELLOR_PROBE_HEADER

int quellorLayerProbe() { return 0; }
