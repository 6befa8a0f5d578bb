// CUIMouse ("mouse", type 2): the interface's pointer picture.
//
// The picture's anchor corner (by anchor mode, as for sizes: 1 right, 2
// bottom, 3 bottom-right, 4 centre) sits on the pointer; its picture x and
// y are offsets from it. With `flags` 0x80 the picture follows the pointer
// with a lag instead: every seek interval it moves by the attraction times
// the distance to the pointer, at most the maximum seek per axis. Its text
// always follows the real pointer. A locked cursor keeps its last picture.
// Its children (the dialog countdown's score, 2101002001) update with it.
#pragma once
#include <cstdint>

#include "ui/core/uicontrol.h"

class CUIMouse : public CUIControl {
public:
    int32_t GetTypeId() const override { return kUITypeMouse; }
    const char* GetTypeName() const override { return "mouse"; }
    TUICreateFn GetCreateFn() const override;

    int32_t Create(const CUIControlDesc* desc) override;
    void Update(const TUIPoint* point) override;

    bool IsAttracted() const { return m_Attraction != 0; }

private:
    uint8_t m_Attraction = 0;
    float m_AttractionFactor = 0.0f;
    float m_NextSeek = 0.0f;
    float m_SeekInterval = 1e30f;
    int32_t m_MaxSeek = 0;
};
