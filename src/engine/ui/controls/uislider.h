// Sliders and slide bars.
//
// CUISlider ("slider", 304) keeps a whole-number position between a minimum
// and a maximum on a track (its own rectangle at Create). Its children
// take roles by group: the down arrow (2001001001) and up arrow (2001001002)
// buttons step it by 1 when clicked, the thumb button (2001001003) sits on
// the track at the position and drags it while held; a click on the track
// beside the thumb steps by the big step towards the click (or jumps there
// when the step is -1). Every change raises the value-changed event (18).
//
// CUISlideBar ("slidebar", 305) only shows a value: its child of group
// 2001001003 is the fill, resized to the position's share of the track
// (the HUD's bars). Changes are animated and raise no event.
//
// The position maps onto the track as (position - minimum) / (maximum -
// minimum) of its width; a range whose maximum equals its minimum puts the
// thumb at the track's start and gives GetPosition01 0.
#pragma once
#include <cstdint>

#include "ui/core/uicontrol.h"

class CUISlider : public CUIControl {
public:
    int32_t GetTypeId() const override { return kUITypeSlider; }
    const char* GetTypeName() const override { return "slider"; }
    TUICreateFn GetCreateFn() const override;

    int32_t Create(const CUIControlDesc* desc) override;
    void Reset() override;
    int32_t OnKeyDown(const TUIPoint* point, int32_t key) override;
    int32_t OnKeyUp(const TUIPoint* point, int32_t key) override;
    void AddChild(CUIControl* child, CUIControl* parent) override;
    int32_t StepDown(int32_t big) override;
    int32_t StepUp(int32_t big) override;
    int32_t SetPosition(int32_t value) override;
    int32_t SetPosition01(float fraction) override;
    void SetRange(int32_t minimum, int32_t maximum) override;
    int32_t GetPosition() const override { return m_Position; }
    float GetPosition01() const override;
    // The value a point on the track stands for.
    int32_t PosToValue(const TUIPoint* point) const;

    int32_t GetMinimum() const { return m_Minimum; }
    int32_t GetMaximum() const { return m_Maximum; }
    int32_t GetStep() const { return m_Step; }
    CUIControl* GetThumb() const { return m_Thumb; }
    CUIControl* GetDownArrow() const { return m_Down; }
    CUIControl* GetUpArrow() const { return m_Up; }

protected:
    // The position clamped to the range.
    int32_t Clamp(int32_t value) const;
    // The track x of the position.
    int32_t TrackX() const;
    // Puts the thumb (or the bar) where the position says.
    virtual void Layout(int32_t immediate);
    // The value-changed event; 0 without a handler.
    int32_t Changed();

    CUIControl* m_Down = nullptr;
    CUIControl* m_Up = nullptr;
    CUIControl* m_Thumb = nullptr;  // the bar of a slide bar
    int32_t m_Drag = 0;
    int32_t m_Minimum = 0;
    int32_t m_Maximum = 0;
    int32_t m_Position = 0;
    int32_t m_Step = 0;
    int32_t m_TrackX = 0, m_TrackY = 0, m_TrackW = 1, m_TrackH = 1;
};

class CUISlideBar : public CUISlider {
public:
    int32_t GetTypeId() const override { return kUITypeSlideBar; }
    const char* GetTypeName() const override { return "slidebar"; }
    TUICreateFn GetCreateFn() const override;

    int32_t OnKeyDown(const TUIPoint* point, int32_t key) override;
    int32_t OnKeyUp(const TUIPoint* point, int32_t key) override;
    int32_t StepDown(int32_t big) override;
    int32_t StepUp(int32_t big) override;
    int32_t SetPosition(int32_t value) override;
    int32_t SetPosition01(float fraction) override;

protected:
    void Layout(int32_t immediate) override;
};
