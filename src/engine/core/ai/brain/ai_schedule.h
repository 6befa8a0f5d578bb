// Schedules: fixed lists of tasks with the conditions that interrupt them.
//
// Every brain builds its own copy of the standard table at Init
// (BuildStdSchedules), indexed by schedule id; ids 13..29 have no schedule.
// The brain's queue runs them; behaviours choose them.
#pragma once
#include <cstdint>
#include <vector>

class CAI_Brain2;

// One step of a schedule: a task id and its argument (integer or float,
// depending on the task).
struct TAI_Task {
    int32_t id;
    int32_t iarg;
    float farg;
};

class CAI_Schedule {
public:
    CAI_Schedule(int32_t id, CAI_Brain2* brain) : m_Id(id), m_pBrain(brain) {}

    void AddTask(const TAI_Task& task) { m_Tasks.push_back(task); }
    void AddInterrupt(int32_t condition) { m_Interrupts.push_back(condition); }
    // True when any interrupt condition holds in the brain.
    bool IsInterrupted() const;
    bool IsDone() const { return m_TaskIndex >= static_cast<int32_t>(m_Tasks.size()); }
    // The entry at index, or null past the end.
    TAI_Task* GetTask(int32_t index);

    int32_t GetId() const { return m_Id; }
    int32_t TaskCount() const { return static_cast<int32_t>(m_Tasks.size()); }
    const std::vector<int32_t>& Interrupts() const { return m_Interrupts; }
    int32_t m_TaskIndex = 0;

private:
    int32_t m_Id;
    CAI_Brain2* m_pBrain;
    std::vector<TAI_Task> m_Tasks;
    std::vector<int32_t> m_Interrupts;
};

// Builds the standard table into the brain's schedule slots.
void BuildStdSchedules(CAI_Brain2* brain);
