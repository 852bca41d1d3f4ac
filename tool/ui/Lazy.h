// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <functional>
#include <memory>

// A window built on its first use. Building every window of the tool at start-up costs more
// than the main window itself, and most runs never open them. A Lazy is a small handle: copies
// share the one window, so a part may keep one and capture it in its hooks without building it.
// The window is owned by its Qt parent, as an eagerly built one would be.
template <class T> class Lazy
{
public:
    Lazy() = default;
    explicit Lazy(std::function<T*()> build) : m_slot(std::make_shared<Slot>(Slot{std::move(build), nullptr}))
    {
    }

    // The window, built now when this is its first use.
    T* get() const
    {
        if (!m_slot->object)
            m_slot->object = m_slot->build();
        return m_slot->object;
    }
    T* operator->() const { return get(); }
    T& operator*() const { return *get(); }

    // Asking whether a window is shown must not build it.
    bool built() const { return m_slot && m_slot->object; }

private:
    struct Slot
    {
        std::function<T*()> build;
        T* object;
    };
    std::shared_ptr<Slot> m_slot;
};
