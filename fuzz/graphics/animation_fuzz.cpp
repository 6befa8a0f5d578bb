// Fuzz target: the keyframe animation chunk, then playing what was accepted
// forwards, backwards and across its ends.
#include "gp_plugin_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = gx_fuzz::Setup(gp_fuzz::AttachPlugins);
    if (!ready || size > (1u << 20)) return 0;
    GxMemoryBuffer mb;
    GxStream* s = gp_fuzz::Reader(data, size, &mb);
    if (!s) return 0;
    // The comma operator marks the input as reached once the chunk is found and before its body is
    // read, so a body the reader then refuses still counts.
    GtAnimAnimation* a = GxStreamFindChunk(s, gxID_ANIMANIMATION, nullptr, nullptr)
                             ? (KsFuzzReached(), GtAnimAnimationStreamRead(s))
                             : nullptr;
    GxStreamClose(s, nullptr);
    if (a) {
        int32_t nodes = GtAnimAnimationGetNumNodes(a);
        // A count outside 1 to 256 skips only the playback; the animation is still written back
        // and deleted below.
        if (nodes > 0 && nodes <= 256) {
            GtAnimInterpolator* in = GtAnimInterpolatorCreate(nodes, a->interpInfo->interpKeyFrameSize);
            if (in && GtAnimInterpolatorSetCurrentAnim(in, a)) {
                float d = a->duration;
                const float steps[] = {0.1f, 0.37f, 1.5f, 1e6f, 0.0f, -1.0f};
                // Each step is a share of the duration: with a duration of 2, 0.37f advances by
                // 0.74 and 1e6f by two million, far past the end, while 0.0f stands still and
                // -1.0f asks for a negative advance.
                for (float f : steps) GtAnimInterpolatorAdvanceTime(in, f * d);
                GtAnimInterpolatorRewindTime(in, 0.3f * d);
                GtAnimInterpolatorRewindTime(in, 2.7f * d);
                GtAnimInterpolatorSetCurrentTime(in, 0.5f * d);
                GxMatrix m;
                for (int32_t i = 0; i < nodes; ++i) in->keyFrameApplyCB(&m, GtAnimInterpolatorGetNode(in, i));
            }
            GtAnimInterpolatorDestroy(in);
        }
        gp_fuzz::WriteAndDrop([&](GxStream* out) { GtAnimAnimationStreamSave(a, out); });
        GtAnimAnimationDelete(a);
    }
    gp_fuzz::DropError();
    return 0;
}
