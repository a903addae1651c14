// shuffle and shuffle2: lane i of the result is lane (mask[i] mod m) of x
// (of x then y for shuffle2, mod 2m). Only the low bits of the mask count.

#define SHUF_N(T, U, M, N) \
  T##N OVL shuffle(T##M x, U##N mask) { \
    T in[M]; vstore##M(x, 0, in); \
    T out[N]; \
    for (int i = 0; i < N; ++i) out[i] = in[((U[N]){SHUF_LANES_##N(mask)})[i] % M]; \
    return vload##N(0, out); \
  } \
  T##N OVL shuffle2(T##M x, T##M y, U##N mask) { \
    T in[2 * M]; vstore##M(x, 0, in); vstore##M(y, 1, in); \
    T out[N]; \
    for (int i = 0; i < N; ++i) out[i] = in[((U[N]){SHUF_LANES_##N(mask)})[i] % (2 * M)]; \
    return vload##N(0, out); \
  }
#define SHUF_LANES_2(m) m.s0, m.s1
#define SHUF_LANES_4(m) m.s0, m.s1, m.s2, m.s3
#define SHUF_LANES_8(m) SHUF_LANES_4(m.lo), SHUF_LANES_4(m.hi)
#define SHUF_LANES_16(m) SHUF_LANES_8(m.lo), SHUF_LANES_8(m.hi)
#define SHUF_M(T, U, M) SHUF_N(T, U, M, 2) SHUF_N(T, U, M, 4) SHUF_N(T, U, M, 8) SHUF_N(T, U, M, 16)
#define SHUF(T, U) SHUF_M(T, U, 2) SHUF_M(T, U, 4) SHUF_M(T, U, 8) SHUF_M(T, U, 16)
SHUF(char, uchar) SHUF(uchar, uchar) SHUF(short, ushort) SHUF(ushort, ushort) SHUF(int, uint) SHUF(uint, uint)
SHUF(long, ulong) SHUF(ulong, ulong) SHUF(float, uint) SHUF(double, ulong)
