// Stage "divisions": integer divisions that cannot trap the host.
//
// Takes the module with every function's final body (after the refusals'
// empty bodies). Leaves every sdiv, udiv, srem and urem whose divisor may
// be zero, or -1 for a signed one, with a divisor of 1 in its place when it
// is zero (or -1 and the dividend INT_MIN): the result is unspecified in
// OpenCL, a crash of the host is not acceptable. A divisor that is a
// constant other than those stays as it is.
#include "codegen/stages.h"

#include <llvm/IR/Constants.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/InstIterator.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>

namespace emu::codegen {
namespace {

using namespace llvm;

// Whether the divisor of `d` is a constant that can neither be zero nor
// overflow the division.
bool safe_divisor(BinaryOperator* d) {
  const bool is_signed = d->getOpcode() == Instruction::SDiv || d->getOpcode() == Instruction::SRem;
  auto* c = dyn_cast<Constant>(d->getOperand(1));
  return c && !c->containsUndefOrPoisonElement() && !c->isZeroValue() && !c->isNullValue() &&
         !(is_signed && c->isAllOnesValue()) && !c->getType()->isVectorTy();
}

// Whether the divisor of `d` is a constant none of whose elements is zero
// (or -1 for a signed division): a guard folded when the divisor was a
// constant vector.
bool folded_guard(BinaryOperator* d) {
  const bool is_signed = d->getOpcode() == Instruction::SDiv || d->getOpcode() == Instruction::SRem;
  auto* c = dyn_cast<Constant>(d->getOperand(1));
  if (!c) return false;
  auto* v = dyn_cast<FixedVectorType>(c->getType());
  for (unsigned i = 0, n = v ? v->getNumElements() : 1; i < n; ++i) {
    auto* e = dyn_cast_or_null<ConstantInt>(v ? c->getAggregateElement(i) : c);
    if (!e || e->isZero() || (is_signed && e->isMinusOne())) return false;
  }
  return true;
}

void guard_function(Function& f) {
  std::vector<BinaryOperator*> divs;
  for (Instruction& i : instructions(f))
    if (auto* bo = dyn_cast<BinaryOperator>(&i))
      switch (bo->getOpcode()) {
        case Instruction::SDiv:
        case Instruction::UDiv:
        case Instruction::SRem:
        case Instruction::URem: divs.push_back(bo); break;
        default: break;
      }
  for (BinaryOperator* d : divs) {
    Value* divisor = d->getOperand(1);
    const bool is_signed = d->getOpcode() == Instruction::SDiv || d->getOpcode() == Instruction::SRem;
    if (safe_divisor(d)) continue;
    IRBuilder<> b(d);
    Type* t = divisor->getType();
    Value* bad = b.CreateICmpEQ(divisor, Constant::getNullValue(t));
    if (is_signed) {
      Type* e = t->getScalarType();
      Constant* min = ConstantInt::get(t, APInt::getSignedMinValue(e->getIntegerBitWidth()));
      Value* overflow = b.CreateAnd(b.CreateICmpEQ(divisor, Constant::getAllOnesValue(t)),
                                    b.CreateICmpEQ(d->getOperand(0), min));
      bad = b.CreateOr(bad, overflow);
    }
    d->setOperand(1, b.CreateSelect(bad, ConstantInt::get(t, 1), divisor));
  }
}

}  // namespace

void guard_divisions(Module& m) {
  for (Function& f : m)
    if (!f.isDeclaration()) guard_function(f);
}

std::string invariant_divisions(Module& m) {
  for (Function& f : m)
    for (Instruction& i : instructions(f))
      if (auto* d = dyn_cast<BinaryOperator>(&i))
        if (d->getOpcode() == Instruction::SDiv || d->getOpcode() == Instruction::UDiv ||
            d->getOpcode() == Instruction::SRem || d->getOpcode() == Instruction::URem)
          if (!isa<SelectInst>(d->getOperand(1)) && !folded_guard(d))
            return "an unguarded division in '" + f.getName().str() + "'";
  return "";
}

}  // namespace emu::codegen
