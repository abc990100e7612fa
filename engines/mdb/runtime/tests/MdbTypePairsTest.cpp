// Every numeric base type with every other (the seven integers, the three floats, MONEY, BOOLEAN), at
// and past their bounds: the type two operands meet in, each comparison and +, -, *, /, each answer
// checked against arithmetic the test does exactly on its own (a 128-bit integer of ten-thousandths),
// or the refusal the exact answer calls for. A pair whose answer hangs on which operand comes first,
// or on a type too narrow for one of them, shows here before a user meets it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engines/mdb/runtime/tests/MdbExactNumbers.h"
#include "engines/mdb/runtime/tests/MdbTestSupport.h"

namespace {

using namespace mdbexact;
using MdbTypePairsTest = MdbRuntimeTest;
TEST_F(MdbTypePairsTest, NumbersMeetInATypeThatHoldsBothInEitherOrder) {
  for (const TMdbBaseFieldType A : NumericTypes())
    for (const TMdbBaseFieldType B : NumericTypes()) {
      EXPECT_EQ(CommonBaseFieldType(A, B), Expected(A, B)) << BaseFieldTypeName(A) << " with " << BaseFieldTypeName(B);
      EXPECT_EQ(CommonAdvancedFieldType(BaseToAdvancedFieldType(A), BaseToAdvancedFieldType(B)),
                Expected(A, B) == bftUnknown ? aftUnknown : BaseToAdvancedFieldType(Expected(A, B)))
          << BaseFieldTypeName(A) << " with " << BaseFieldTypeName(B);
    }
}

TEST_F(MdbTypePairsTest, EveryNumericPairComparesAndComputesExactly) {
  int Checked = 0;
  for (const TMdbBaseFieldType TA : NumericTypes()) {
    for (const TMdbBaseFieldType TB : NumericTypes()) {
      const TMdbBaseFieldType C = Expected(TA, TB);
      for (TValue A : ValuesOf(TA)) {
        Settle(A);
        for (TValue B : ValuesOf(TB)) {
          Settle(B);
          SCOPED_TRACE(A.Text + " with " + B.Text);
          const auto L = A.Make();
          const auto R = B.Make();
          // The comparison's result, or the native code it raised.
          const auto Order = [](const TMdbVariant& X, const TMdbVariant& Y) {
            try {
              return static_cast<int>(X.Compare(&Y, false, false, false));
            } catch (const EMdbException& E) {
              return E.NativeError;
            }
          };
          // In either order (a BOOLEAN as 0 or 1).
          EXPECT_EQ(Order(*L, *R), C == bftUnknown ? 30044 : static_cast<int>(ExactOrder(A, B)));
          EXPECT_EQ(Order(*R, *L), C == bftUnknown ? 30044 : static_cast<int>(ExactOrder(B, A)));
          for (const char Op : {'+', '-', '*', '/'}) {
            const TAnswer Want = ExactResult(Op, A, B, C);
            auto X = A.Make();
            const auto Y = B.Make();
            int Code = -1;
            bool Raised = false;
            try {
              if (Op == '+') X->Add(Y.get());
              else if (Op == '-') X->Sub(Y.get());
              else if (Op == '*') X->Mul(Y.get());
              else X->Division(Y.get());
            } catch (const EMdbException& E) {
              Raised = true;
              Code = E.NativeError;
            } catch (const Exception&) {
              Raised = true;
            }
            ++Checked;
            if (Want.Refused) {
              EXPECT_TRUE(Raised) << Op << " gave " << (Raised ? "" : StringToUTF8(X->AsWideString()));
              if (C == bftUnknown) {
                EXPECT_EQ(Code, 30052) << Op;
              } else if (Op == '/') {
                EXPECT_EQ(Code, 30128) << Op;
              }
              continue;
            }
            EXPECT_FALSE(Raised) << Op << " raised " << Code;
            if (!Raised) {
              EXPECT_EQ(Mismatch(*X, Want, C), "") << Op;
            }
          }
        }
      }
    }
  }
  EXPECT_GT(Checked, 20000);
}

}  // namespace
