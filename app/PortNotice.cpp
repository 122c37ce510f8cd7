/*
 * Keeps one entry per board location, matched ignoring case, for ports that failed to open, and
 * publishes the text of the newest entry that has been told. failed sorts the error: none and gone
 * drop the entry. Any other error starts a retry window of retryWindowMs from the first failure;
 * after it, the description is stored and tell is returned. An entry with empty text is still
 * retrying. forget republishes only when the shown text changes.
 */
#include "app/PortNotice.h"

#include "connection/PortOpenFailure.h"

#include <algorithm>

namespace tulo
{

PortNotice::Next PortNotice::failed (const BoardDevice& board, int errorNumber, juce::uint32 now)
{
    const auto kind = PortOpenFailure::classify (errorNumber);

    if (kind == PortOpenFailure::Kind::none || kind == PortOpenFailure::Kind::gone)
    {
        forget (board.location);
        return Next::nothing;
    }

    auto* entry = find (board.location);

    if (entry == nullptr)
    {
        entries.push_back ({ board.location, now, {} });
        entry = &entries.back();
    }

    const auto retrying = entry->text.isEmpty();

    // Unsigned subtraction keeps the window right across the millisecond counter's wrap: since
    // 4294967000 and now 200 give 496.
    if (retrying && now - entry->since < (juce::uint32) retryWindowMs)
        return Next::retry;

    // Told at last, or told again with what stands now (a replug fails anew).
    const auto text = PortOpenFailure::describe (board.getSerialPath(), errorNumber);
    const auto changed = text != getText();
    entry->text = text;

    // The first telling publishes even when another board already shows the same text.
    if (changed || retrying)
        publish();

    return Next::tell;
}

void PortNotice::forget (const juce::String& location)
{
    const auto old = getText();

    entries.erase (std::remove_if (entries.begin(), entries.end(),
                                   [&] (const Entry& e) { return e.location.equalsIgnoreCase (location); }),
                   entries.end());

    if (getText() != old)
        publish();
}

bool PortNotice::isRetrying (const juce::String& location) const
{
    const auto* entry = find (location);
    return entry != nullptr && entry->text.isEmpty();
}

juce::String PortNotice::getText() const
{
    for (auto e = entries.rbegin(); e != entries.rend(); ++e)
        if (e->text.isNotEmpty())
            return e->text;

    return {};
}

PortNotice::Entry* PortNotice::find (const juce::String& location)
{
    return const_cast<Entry*> (static_cast<const PortNotice*> (this)->find (location));
}

const PortNotice::Entry* PortNotice::find (const juce::String& location) const
{
    for (const auto& e : entries)
        if (e.location.equalsIgnoreCase (location))
            return &e;

    return nullptr;
}

void PortNotice::publish()
{
    subject.get_subscriber().on_next (getText());
}

} // namespace tulo
