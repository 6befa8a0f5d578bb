// CUIDecal ("decal", type 4): a picture that appears where the pointer is
// when it is fired and fades out (the menus' bullet holes).
//
// A decal starts hidden (locked). Trigger plays the shot sound, shows it
// at full opacity and starts its fade to 0 over its blend time (after its
// blend pause); on its next update it takes the pointer's position, its
// picture x and y being offsets from that point. Dialogs fire their decals
// in turn (uidialog.h).
#pragma once
#include <cstdint>

#include "ui/core/uicontrol.h"

class CUIDecal : public CUIControl {
public:
    int32_t GetTypeId() const override { return kUITypeDecal; }
    const char* GetTypeName() const override { return "decal"; }
    TUICreateFn GetCreateFn() const override;

    int32_t Create(const CUIControlDesc* desc) override;
    void Update(const TUIPoint* point) override;
    void Trigger() override;

    bool IsPlaced() const { return m_Placed != 0; }

private:
    uint8_t m_Placed = 0;
};
