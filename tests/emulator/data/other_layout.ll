; A kernel for the runtime's triple but a big-endian data layout.
target datalayout = "E-i64:64-v16:16-v24:32-v32:32-v48:64-v96:128-v192:256-v256:256-v512:512-v1024:1024"
target triple = "spir64-unknown-unknown"

define spir_kernel void @k() {
  ret void
}
