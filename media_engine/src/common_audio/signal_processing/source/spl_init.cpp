#include <pthread.h>

#include "common_audio/signal_processing/include/signal_processing_library.h"

// The slots start at the portable routines, so a caller that forgets the
// initialisation still calls working code; the fill below is the one write.
TavroRtcSpl_PeakAbsW16Fn TavroRtcSpl_PeakAbsW16 = TavroRtcSpl_PeakAbsW16C;
TavroRtcSpl_PeakAbsW32Fn TavroRtcSpl_PeakAbsW32 = TavroRtcSpl_PeakAbsW32C;
TavroRtcSpl_LargestW16Fn TavroRtcSpl_LargestW16 = TavroRtcSpl_LargestW16C;
TavroRtcSpl_LargestW32Fn TavroRtcSpl_LargestW32 = TavroRtcSpl_LargestW32C;
TavroRtcSpl_SmallestW16Fn TavroRtcSpl_SmallestW16 = TavroRtcSpl_SmallestW16C;
TavroRtcSpl_SmallestW32Fn TavroRtcSpl_SmallestW32 = TavroRtcSpl_SmallestW32C;
TavroRtcSpl_CrossCorrelateFn TavroRtcSpl_CrossCorrelate = TavroRtcSpl_CrossCorrelateC;
TavroRtcSpl_DecimateQ12Fn TavroRtcSpl_DecimateQ12 = TavroRtcSpl_DecimateQ12C;
TavroRtcSpl_GainAndAddVectorsRoundedFn TavroRtcSpl_GainAndAddVectorsRounded =
    TavroRtcSpl_GainAndAddVectorsRoundedC;
TavroRtcSpl_CreateRealTransformFn TavroRtcSpl_CreateRealTransform =
    TavroRtcSpl_CreateRealTransformC;
TavroRtcSpl_FreeRealTransformFn TavroRtcSpl_FreeRealTransform = TavroRtcSpl_FreeRealTransformC;
TavroRtcSpl_RealTransformForwardFn TavroRtcSpl_RealTransformForward =
    TavroRtcSpl_RealTransformForwardC;
TavroRtcSpl_RealTransformInverseFn TavroRtcSpl_RealTransformInverse =
    TavroRtcSpl_RealTransformInverseC;

namespace {

// This platform has only the portable routines.
void TavroRtcSpl_FillFunctionTable() {
  TavroRtcSpl_PeakAbsW16 = TavroRtcSpl_PeakAbsW16C;
  TavroRtcSpl_PeakAbsW32 = TavroRtcSpl_PeakAbsW32C;
  TavroRtcSpl_LargestW16 = TavroRtcSpl_LargestW16C;
  TavroRtcSpl_LargestW32 = TavroRtcSpl_LargestW32C;
  TavroRtcSpl_SmallestW16 = TavroRtcSpl_SmallestW16C;
  TavroRtcSpl_SmallestW32 = TavroRtcSpl_SmallestW32C;
  TavroRtcSpl_CrossCorrelate = TavroRtcSpl_CrossCorrelateC;
  TavroRtcSpl_DecimateQ12 = TavroRtcSpl_DecimateQ12C;
  TavroRtcSpl_GainAndAddVectorsRounded = TavroRtcSpl_GainAndAddVectorsRoundedC;
  TavroRtcSpl_CreateRealTransform = TavroRtcSpl_CreateRealTransformC;
  TavroRtcSpl_FreeRealTransform = TavroRtcSpl_FreeRealTransformC;
  TavroRtcSpl_RealTransformForward = TavroRtcSpl_RealTransformForwardC;
  TavroRtcSpl_RealTransformInverse = TavroRtcSpl_RealTransformInverseC;
}

pthread_once_t g_table_once = PTHREAD_ONCE_INIT;

}  // namespace

void TavroRtcSpl_InitFunctionTable() { pthread_once(&g_table_once, TavroRtcSpl_FillFunctionTable); }
