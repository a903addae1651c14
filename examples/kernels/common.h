// Shared by the example kernels; found through the include directory that
// kerncc adds for the source's own folder.
float scale(float a, float x);
