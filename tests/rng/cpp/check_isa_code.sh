#!/bin/sh
# check_isa_code.sh ISA OBJECT...: the objects of one variant set's units,
# which include vekra.hpp, share no code with units of other flags.
#
# The linker keeps one copy of each weak symbol (inline functions, template
# instances) for the whole program. In these objects every weak symbol must
# either live in the wrapper's namespace for this unit's instruction level
# (vekra::ISA, a name no unit of other flags uses), or be code that runs on
# any x86-64 CPU: no VEX or EVEX instruction, no ymm, zmm or mask register,
# nothing from SSE3, SSSE3, SSE4, BMI, BMI2, POPCNT, LZCNT or MOVBE.
set -eu
isa=$1
shift
status=0
for obj in "$@"; do
  weak=$(nm --defined-only "$obj" | awk '$2 ~ /^[WVu]$/ { print $3 }')
  bad=$(objdump -d --no-show-raw-insn "$obj" | awk -v isa="$isa" -v weak="$weak" '
    BEGIN {
      n = split(weak, w, "\n")
      for (i = 1; i <= n; i++) is_weak[w[i]] = 1
    }
    # Namespace vekra::isa_... in a mangled name, read by its length prefix.
    function isa_of(name,    s, len) {
      if (!match(name, /[0-9]+isa_/)) return ""
      s = substr(name, RSTART, RLENGTH)
      sub(/isa_$/, "", s)
      len = s + 0
      return substr(name, RSTART + length(s), len)
    }
    /^[0-9a-f]+ <.*>:$/ {
      fn = $2
      sub(/^</, "", fn)
      sub(/>:$/, "", fn)
      other = isa_of(fn)
      check = (fn in is_weak) && other == ""
      if ((fn in is_weak) && other != "" && other != isa) print fn " (code of " other ")"
      next
    }
    check && /^ *[0-9a-f]+:/ {
      line = $0
      sub(/^ *[0-9a-f]+:[ \t]*/, "", line)
      split(line, part, /[ \t]+/)
      m = part[1]
      if (m ~ /^(rep|repz|repnz|lock|notrack|bnd|data16|cs|ds)$/) m = part[2]
      if (line ~ /%[yz]mm|%k[0-7]/ || m ~ /^v/ ||
          m ~ /^(shlx|shrx|sarx|rorx|mulx|pdep|pext|bzhi|andn|blsi|blsr|blsmsk|tzcnt|lzcnt|popcnt|movbe|crc32)/ ||
          m ~ /^(pshufb|palignr|phadd|phsub|pabs|pmaddubsw|pmulhrsw|psign|ptest|pblend|blendp|pmulld|pminu[dw]|pmaxu[dw]|pmins[bd]|pmaxs[bd]|pmov[sz]x|pcmpeqq|pcmpgtq|round[ps]|pextr[bdq]|pinsr[bdq]|extractps|insertps|dpp[sd]|mpsadbw|packusdw|pcmp[ei]str|phminposuw|movntdqa)/ ||
          m ~ /^(movddup|movshdup|movsldup|haddp|hsubp|addsubp|lddqu|fisttp)/) {
        print fn ": " line
        check = 0
      }
    }')
  if [ -n "$bad" ]; then
    echo "$obj: weak code that units of other flags could end up running:"
    echo "$bad" | c++filt
    status=1
  fi
done
[ $status -eq 0 ] && echo "$isa: every shared weak function is baseline code"
exit $status
