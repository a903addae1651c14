// The kernel compiler's stages one at a time: a small module in, the IR that
// comes out checked, for what whole kernels cannot show (a division that
// would not have trapped anyway, a frame slot that costs only speed, a check
// that never fires on a correct kernel).
#include "codegen/regions.h"
#include "codegen/stages.h"
#include "exec/launch.h"
#include "settings.h"

#include <gtest/gtest.h>
#include <llvm/AsmParser/Parser.h>
#include <llvm/IR/DataLayout.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>
#include <llvm/Support/SourceMgr.h>
#include <llvm/Support/raw_ostream.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace llvm;
using emu::exec::KernelInfo;
namespace codegen = emu::codegen;

// The host's layout, as the module has it after retargeting.
const char kHost[] =
    "target datalayout = \"e-m:e-p270:32:32-p271:32:32-p272:64:64-i64:64-f80:128-n8:16:32:64-S128\"\n"
    "target triple = \"x86_64-unknown-linux-gnu\"\n";

struct Fixture {
  LLVMContext context;
  std::unique_ptr<Module> m;

  explicit Fixture(const std::string& ir) {
    SMDiagnostic error;
    m = parseAssemblyString(kHost + ir, error, context);
    if (!m) {
      std::string text;
      raw_string_ostream os(text);
      error.print("fixture", os);
      ADD_FAILURE() << os.str();
    }
  }

  std::string text() const {
    std::string s;
    raw_string_ostream os(s);
    m->print(os, nullptr);
    return os.str();
  }
};

// Each of `lines` occurs in `ir`, in this order (FileCheck's CHECK).
void expect_in_order(const std::string& ir, const std::vector<std::string>& lines) {
  std::size_t at = 0;
  for (const std::string& l : lines) {
    const std::size_t found = ir.find(l, at);
    ASSERT_NE(found, std::string::npos) << "missing, in order: " << l << "\n" << ir;
    at = found + l.size();
  }
}

// The text of function `name` in `ir`, from its "define" to its end.
std::string function_text(const std::string& ir, const std::string& name) {
  const std::size_t at = ir.find(" @" + name + "(");
  if (at == std::string::npos) return "";
  const std::size_t start = ir.rfind("define ", at);
  return ir.substr(start, ir.find("\n}\n", at) + 3 - start);
}

void expect_absent(const std::string& ir, const std::string& text) {
  EXPECT_EQ(ir.find(text), std::string::npos) << "present: " << text << "\n" << ir;
}

KernelInfo kernel(const std::string& name, std::size_t args) {
  KernelInfo k;
  k.name = name;
  k.args.resize(args);
  for (auto& a : k.args) {
    a.kind = emu::exec::ArgKind::global;
    a.size = a.align = 8;
  }
  return k;
}

TEST(Codegen, TheContextTypeHasTheOffsetsOfWorkContext) {
  Fixture f("");
  StructType* t = emu::exec::context_type(f.context);
  EXPECT_EQ(t, emu::exec::context_type(f.context)) << "one type per context";
  const StructLayout* layout = f.m->getDataLayout().getStructLayout(t);
  ASSERT_EQ(t->getNumElements(), unsigned(emu::exec::kContextFieldCount));
  for (unsigned i = 0; i < emu::exec::kContextFieldCount; ++i)
    EXPECT_EQ(layout->getElementOffset(i), emu::exec::kContextFields[i].offset) << "field " << i;
  EXPECT_EQ(layout->getSizeInBytes(), sizeof(emu::exec::WorkContext));
}

TEST(Codegen, DivisionsThatCanTrapGetAGuardedDivisor) {
  Fixture f(R"(
define void @f(i32 %a, i32 %b, <2 x i32> %v, i32* %out, <2 x i32>* %vout) {
  %by_variable = sdiv i32 %a, %b
  store volatile i32 %by_variable, i32* %out
  %by_four = udiv i32 %a, 4
  store volatile i32 %by_four, i32* %out
  %by_minus_one = srem i32 %a, -1
  store volatile i32 %by_minus_one, i32* %out
  %unsigned_by_minus_one = urem i32 %a, -1
  store volatile i32 %unsigned_by_minus_one, i32* %out
  %lanes = udiv <2 x i32> %v, <i32 2, i32 0>
  store volatile <2 x i32> %lanes, <2 x i32>* %vout
  ret void
}
)");
  ASSERT_TRUE(f.m);
  EXPECT_NE(codegen::invariant_divisions(*f.m), "");
  codegen::guard_divisions(*f.m);
  EXPECT_EQ(codegen::invariant_divisions(*f.m), "");
  const std::string ir = f.text();
  // A signed division: a zero divisor, or -1 with INT_MIN, becomes 1.
  for (const char* compare : {"icmp eq i32 %b, 0", "icmp eq i32 %b, -1", "icmp eq i32 %a, -2147483648"})
    expect_in_order(ir, {compare, "select i1", "%by_variable = sdiv i32 %a, %"});
  expect_absent(ir, "sdiv i32 %a, %b");
  expect_absent(ir, "srem i32 %a, -1");
  // A safe constant divisor stays; so does -1 for an unsigned one.
  expect_in_order(ir, {"%by_four = udiv i32 %a, 4", "%unsigned_by_minus_one = urem i32 %a, -1"});
  // A vector's zero lane too (the guard folds to a constant).
  expect_in_order(ir, {"%lanes = udiv <2 x i32> %v, <i32 2, i32 1>"});
}

// A kernel calling a helper that reads the work-item state, and a function
// that does not.
const char kContextFixture[] = R"(
declare i64 @_Z13get_global_idj(i32)
declare i64 @_Z14get_local_sizej(i32)

define i64 @helper(i32 %d) {
  %id = call i64 @_Z13get_global_idj(i32 %d)
  ret i64 %id
}

define i64 @pure(i64 %x) {
  %y = add i64 %x, 1
  ret i64 %y
}

define void @k(i64 addrspace(1)* %out) {
  %id = call i64 @helper(i32 0)
  %size = call i64 @_Z14get_local_sizej(i32 5)
  %sum = add i64 %id, %size
  %more = call i64 @pure(i64 %sum)
  store i64 %more, i64 addrspace(1)* %out
  ret void
}
)";

TEST(Codegen, TheContextReachesEveryFunctionThatReadsTheWorkItemState) {
  Fixture f(kContextFixture);
  ASSERT_TRUE(f.m);
  const std::vector<KernelInfo> kernels{kernel("k", 1)};
  codegen::add_context(*f.m, kernels, {}, codegen::context_seeds(*f.m));
  EXPECT_EQ(codegen::invariant_context(*f.m, kernels), "");
  std::string ir = f.text();
  expect_in_order(function_text(ir, "helper"), {"define i64 @helper(i32 %d, %emu.WorkContext* %emu.ctx)"});
  expect_in_order(function_text(ir, "pure"), {"define i64 @pure(i64 %x)"});
  expect_in_order(function_text(ir, "k"), {"define void @k(i64 addrspace(1)* %out, %emu.WorkContext* %emu.ctx)",
                                           "call i64 @helper(i32 0, %emu.WorkContext* %emu.ctx)",
                                           "call i64 @pure(i64 %sum)"});

  // The work-item functions become loads from it: get_global_id(d) is
  // group_id * local_size + local_id + global_offset, a dimension past 2
  // giving the function's fallback (1 for a size).
  EXPECT_EQ(codegen::lower_work_items(*f.m), nullptr) << "nothing prints";
  EXPECT_EQ(codegen::invariant_work_items(*f.m), "");
  ir = f.text();
  expect_absent(ir, "call i64 @_Z13get_global_idj");
  expect_absent(ir, "call i64 @_Z14get_local_sizej");
  expect_in_order(function_text(ir, "helper"), {"%emu.WorkContext, %emu.WorkContext* %emu.ctx, i64 0, i32 6",
                                                "%emu.WorkContext, %emu.WorkContext* %emu.ctx, i64 0, i32 3",
                                                "%emu.WorkContext, %emu.WorkContext* %emu.ctx, i64 0, i32 7",
                                                "%emu.WorkContext, %emu.WorkContext* %emu.ctx, i64 0, i32 5",
                                                "ret i64"});
  expect_in_order(function_text(ir, "k"), {"select i1 false, i64 %", ", i64 1", "%sum = add i64 %id, %"});
}

TEST(Codegen, StaticLocalVariablesBecomeOffsetsInTheGroupsLocalMemory) {
  Fixture f(R"(
@k1.own = internal addrspace(3) global [4 x i32] undef, align 4
@k2.own = internal addrspace(3) global i8 undef, align 1
@shared = internal addrspace(3) global [3 x i64] undef, align 8

define void @touch() {
  store i64 1, i64 addrspace(3)* getelementptr ([3 x i64], [3 x i64] addrspace(3)* @shared, i64 0, i64 2)
  ret void
}

define void @k1() {
  store i32 7, i32 addrspace(3)* getelementptr ([4 x i32], [4 x i32] addrspace(3)* @k1.own, i64 0, i64 1)
  call void @touch()
  ret void
}

define void @k2() {
  store i8 1, i8 addrspace(3)* @k2.own
  call void @touch()
  ret void
}
)");
  ASSERT_TRUE(f.m);
  std::vector<KernelInfo> kernels{kernel("k1", 0), kernel("k2", 0)};
  const std::vector<Function*> needs = codegen::lower_work_groups(*f.m, kernels);
  EXPECT_EQ(codegen::invariant_work_groups(*f.m), "");
  // The shared variable first, at the same offset in both layouts; then
  // each kernel's own, 16-byte aligned.
  for (const KernelInfo& k : kernels) {
    ASSERT_EQ(k.local_variables.size(), 2u) << k.name;
    EXPECT_EQ(k.local_variables[0].name, "shared");
    EXPECT_EQ(k.local_variables[0].offset, 0u);
    EXPECT_EQ(k.local_variables[0].size, 24u);
    EXPECT_EQ(k.local_variables[1].name, "own");
    EXPECT_EQ(k.local_variables[1].offset, 32u);
    EXPECT_FALSE(k.barriers);
  }
  EXPECT_EQ(kernels[0].static_local_size, 48u);
  EXPECT_EQ(kernels[1].static_local_size, 48u);
  std::string ir = f.text();
  expect_absent(ir, "@k1.own");
  expect_absent(ir, "@shared");
  expect_in_order(ir, {"define void @touch()", "call i8 addrspace(3)* @emu.local.base()", "define void @k1()",
                       "call i8 addrspace(3)* @emu.local.base()", "i64 32"});

  // With the context a parameter, the base is the context's local_memory.
  codegen::add_context(*f.m, kernels, needs, {});
  codegen::lower_local_memory(*f.m);
  ir = f.text();
  expect_absent(ir, "emu.local.base");
  expect_in_order(ir, {"define void @touch(%emu.WorkContext* %emu.ctx)",
                       "getelementptr inbounds %emu.WorkContext, %emu.WorkContext* %emu.ctx, i32 0, i32 9",
                       "load i8 addrspace(3)*"});
}

// Runs the stages from the barriers to the work-group functions on a kernel.
std::string group_functions(Fixture& f, std::vector<KernelInfo>& kernels) {
  const std::vector<Function*> needs = codegen::lower_work_groups(*f.m, kernels);
  codegen::add_context(*f.m, kernels, needs, codegen::context_seeds(*f.m));
  codegen::lower_local_memory(*f.m);
  codegen::lower_work_items(*f.m);
  const std::vector<std::string> groups = codegen::make_group_functions(*f.m, kernels, false);
  EXPECT_EQ(codegen::invariant_group_functions(*f.m, groups), "");
  return f.text();
}

TEST(Codegen, ValuesAWorkItemCanComputeAgainDoNotTakeFrameSlotsAcrossBarriers) {
  if (emu::settings::contexts()) GTEST_SKIP() << "ORVEL_EMU_BARRIERS=contexts: barrier kernels run as contexts";
  // Both kernels keep a value across a barrier: `again` one made of an
  // argument and the local size, which the step computes again after the
  // barrier; `kept` one loaded from memory, which must live in the frame.
  Fixture f(R"(
declare void @_Z7barrierj(i32)
declare i64 @_Z12get_local_idj(i32)
declare i64 @_Z14get_local_sizej(i32)

define void @again(i64 addrspace(1)* %out, i64 %scale) {
  %size = call i64 @_Z14get_local_sizej(i32 0)
  %x = mul i64 %scale, %size
  call void @_Z7barrierj(i32 1)
  %lid = call i64 @_Z12get_local_idj(i32 0)
  %at = getelementptr i64, i64 addrspace(1)* %out, i64 %lid
  store i64 %x, i64 addrspace(1)* %at
  ret void
}

define void @kept(i64 addrspace(1)* %out, i64 %scale) {
  %lid = call i64 @_Z12get_local_idj(i32 0)
  %at = getelementptr i64, i64 addrspace(1)* %out, i64 %lid
  %x = load i64, i64 addrspace(1)* %at
  call void @_Z7barrierj(i32 1)
  %next = add i64 %lid, 1
  %to = getelementptr i64, i64 addrspace(1)* %out, i64 %next
  store i64 %x, i64 addrspace(1)* %to
  ret void
}
)");
  ASSERT_TRUE(f.m);
  std::vector<KernelInfo> kernels{kernel("again", 2), kernel("kept", 2)};
  kernels[0].args[1].kind = kernels[1].args[1].kind = emu::exec::ArgKind::value;
  const std::string ir = group_functions(f, kernels);
  EXPECT_TRUE(kernels[0].barriers);
  EXPECT_TRUE(kernels[1].barriers);
  // Loops between barriers, not contexts, and the frames' sizes say what
  // lives across the barrier: nothing for `again`, one i64 (a frame is a
  // multiple of 64 bytes) for `kept`.
  expect_absent(ir, "emu_run_items");
  Function* again = f.m->getFunction("emu.group.again");
  Function* kept = f.m->getFunction("emu.group.kept");
  ASSERT_TRUE(again && kept);
  EXPECT_EQ(again->getFnAttribute("emu-frame-size").getValueAsString(), "0");
  EXPECT_EQ(kept->getFnAttribute("emu-frame-size").getValueAsString(), "64");
  expect_in_order(ir, {"define void @emu.group.again(%emu.WorkContext* %0, i8** %1)", "call i8* @emu_step_frames",
                       "define void @emu.group.kept"});
}

TEST(Codegen, FrameSlotsKeepLoopsInRegistersAndFlagsAsBytes) {
  if (emu::settings::contexts()) GTEST_SKIP() << "ORVEL_EMU_BARRIERS=contexts: barrier kernels run as contexts";
  // `sum` is carried by a loop between two barriers and read after the
  // second: only that read goes through its frame slot, the loop keeps the
  // value itself. `flag`, an i1 a barrier separates from its use, gets a
  // slot of one byte, which vector code loads and stores whole.
  Fixture f(R"(
declare void @_Z7barrierj(i32)
declare i64 @_Z12get_local_idj(i32)

define void @acc(float addrspace(1)* %in, float addrspace(1)* %out, i64 %n) {
entry:
  %lid = call i64 @_Z12get_local_idj(i32 0)
  %first = getelementptr float, float addrspace(1)* %in, i64 %lid
  %start = load float, float addrspace(1)* %first
  %flag = fcmp ogt float %start, 0.0
  call void @_Z7barrierj(i32 1)
  br label %loop
loop:
  %i = phi i64 [ 0, %entry ], [ %i.next, %loop ]
  %sum = phi float [ %start, %entry ], [ %sum.next, %loop ]
  %at = getelementptr float, float addrspace(1)* %in, i64 %i
  %v = load float, float addrspace(1)* %at
  %sum.next = fadd float %sum, %v
  %i.next = add i64 %i, 1
  %more = icmp ult i64 %i.next, %n
  br i1 %more, label %loop, label %done
done:
  call void @_Z7barrierj(i32 1)
  %o = getelementptr float, float addrspace(1)* %out, i64 %lid
  %r = select i1 %flag, float %sum.next, float 0.0
  store float %r, float addrspace(1)* %o
  ret void
}
)");
  ASSERT_TRUE(f.m);
  std::vector<KernelInfo> kernels{kernel("acc", 3)};
  kernels[0].args[2].kind = emu::exec::ArgKind::value;
  const std::string ir = group_functions(f, kernels);
  expect_absent(ir, "emu_run_items");
  const std::string group = function_text(ir, "emu.group.acc");
  ASSERT_NE(group, "");
  // The loop's phi takes the sum of the last iteration, not a reload (the
  // names are the inlined step's).
  expect_in_order(group, {"%sum.i = phi float", "[ %sum.next.i, %loop.i ]"});
  expect_absent(group, "store i1 %flag");
  expect_in_order(group, {"zext i1 %flag.i to i8", "store i8", "!alias.scope"});
  // The frame's accesses say which slot they reach.
  expect_in_order(group, {"store float %sum.next.i", "!alias.scope"});
}

TEST(Codegen, ABarrierKernelThatCannotBeSteppedRunsItsWorkItemsAsContexts) {
  // A private array of a size known only at run time cannot be a slot.
  Fixture f(R"(
declare void @_Z7barrierj(i32)

define void @dynamic(i32 addrspace(1)* %out, i64 %n) {
  %buffer = alloca i32, i64 %n
  store i32 1, i32* %buffer
  call void @_Z7barrierj(i32 1)
  %v = load i32, i32* %buffer
  store i32 %v, i32 addrspace(1)* %out
  ret void
}
)");
  ASSERT_TRUE(f.m);
  std::vector<KernelInfo> kernels{kernel("dynamic", 2)};
  const std::string ir = group_functions(f, kernels);
  expect_in_order(ir, {"define internal void @emu.item.dynamic", "define void @emu.group.dynamic",
                       "call void @emu_run_items"});
  expect_in_order(ir, {"call void @emu_barrier(i32 1, %emu.WorkContext*"});
}

TEST(Codegen, CheckingModeChecksAccessesToBuffersAndDivisions) {
  Fixture f(R"(
define void @k(i32 addrspace(1)* %in, i32 %d) {
  %private = alloca i32
  store i32 3, i32* %private
  %p = load i32, i32* %private
  %v = load i32, i32 addrspace(1)* %in
  %q = udiv i32 %v, %d
  %r = add i32 %q, %p
  store i32 %r, i32 addrspace(1)* %in
  ret void
}
)");
  ASSERT_TRUE(f.m);
  std::vector<KernelInfo> kernels{kernel("k", 2)};
  const std::vector<Function*> needs = codegen::instrument_checks(*f.m, kernels);
  EXPECT_EQ(kernels[0].args[0].name, "in") << "the name the compiler kept, for the reports";
  std::string ir = f.text();
  // The global load and store each go through their region's bounds, with
  // the slow path on failure; private memory is not checked.
  expect_in_order(ir, {"store i32 3, i32* %private", "%p = load i32, i32* %private", "call i8* @emu.check.region",
                       "check.slow", "call i8* @emu_check_access", "%v = load i32, i32 addrspace(1)*",
                       "icmp eq i32 %d, 0", "call void @emu_check_div(i32 1)", "%q = udiv i32 %v, %d",
                       "call i8* @emu.check.region", "call i8* @emu_check_access", "store i32 %r"});

  // Once the context is a parameter, the region lookup is the runtime's
  // pure function of the base and the running group.
  codegen::add_context(*f.m, kernels, needs, {});
  codegen::lower_check_calls(*f.m);
  ir = f.text();
  expect_absent(ir, "emu.check.region(");
  expect_in_order(ir, {"getelementptr inbounds %emu.WorkContext, %emu.WorkContext* %emu.ctx, i32 0, i32 10",
                       "call i8* @emu_check_region(i8*", "call void @emu_check_div(i32 1, %emu.WorkContext* %emu.ctx)"});
}

TEST(Codegen, AStageThatLeavesBrokenCodeFailsTheBuildWithItsName) {
  Fixture f(R"(
define i32 @f(i32 %a) {
  %b = add i32 %a, 1
  ret i32 %b
}
)");
  ASSERT_TRUE(f.m);
  std::string log;
  codegen::Stages stages(*f.m, log, /*verify=*/true);
  EXPECT_TRUE(stages.done("retarget"));
  EXPECT_FALSE(stages.done("divisions", [] { return std::string("an unguarded division in 'f'"); }));
  EXPECT_NE(log.find("error: the kernel compiler's stage 'divisions' left invalid code: an unguarded division in "
                     "'f'"),
            std::string::npos)
      << log;
  // An instruction after the block's terminator.
  Instruction* add = &f.m->getFunction("f")->getEntryBlock().front();
  add->moveAfter(add->getNextNode());
  log.clear();
  EXPECT_FALSE(stages.done("work-items"));
  EXPECT_NE(log.find("error: the kernel compiler's stage 'work-items' left invalid code: "), std::string::npos)
      << log;
}

TEST(Codegen, TheModuleIsWrittenAfterTheStageTheSettingNames) {
  Fixture f("define void @f() {\n  ret void\n}\n");
  ASSERT_TRUE(f.m);
  std::string log;
  setenv("ORVEL_EMU_DUMP_AFTER", "divisions", 1);
  testing::internal::CaptureStderr();
  {
    codegen::Stages stages(*f.m, log);
    stages.done("retarget");
    stages.done("divisions");
  }
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out.find("retarget"), std::string::npos) << out;
  expect_in_order(out, {"; ORVEL_EMU_DUMP_AFTER=divisions", "define void @f()"});

  // Anything but a stage's name: one warning naming them, no module.
  setenv("ORVEL_EMU_DUMP_AFTER", "everything", 1);
  testing::internal::CaptureStderr();
  {
    codegen::Stages stages(*f.m, log);
    stages.done("divisions");
  }
  out = testing::internal::GetCapturedStderr();
  unsetenv("ORVEL_EMU_DUMP_AFTER");
  EXPECT_EQ(out.find("define"), std::string::npos) << out;
  expect_in_order(out, {"warning: ignoring ORVEL_EMU_DUMP_AFTER='everything' (accepted: describe, link-builtins",
                        "optimise); no module is written"});
  EXPECT_TRUE(log.empty()) << log;
}

}  // namespace
