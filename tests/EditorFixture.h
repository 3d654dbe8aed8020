#pragma once

#include "editor/WebUiEditor.h"
#include "plugin/QuellorProcessor.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

/** Shared pieces of the editor tests: a real processor with its editor, the
    host's view of parameter changes and gestures, and what the editor asks
    the web view and the desktop to do. */
namespace editortest
{

/** The host side: every parameter change and gesture the processor reports. */
struct HostLog : juce::AudioProcessorListener
{
    struct Change
    {
        int index;
        float value;
        bool inGesture;
    };

    std::vector<Change> changes;
    std::map<int, int> begins, ends, open;

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
    {
        changes.push_back ({ index, value, open[index] > 0 });
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
    {
        ++begins[index];
        ++open[index];
    }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
    {
        ++ends[index];
        --open[index];
    }
    void clear()
    {
        changes.clear();
        begins.clear();
        ends.clear();
    }
};

inline juce::RangedAudioParameter& param (mg::QuellorProcessor& p, const juce::String& id)
{
    auto* r = p.parameters.getParameter (id);
    if (r == nullptr)
        throw std::runtime_error ("no parameter " + id.toStdString());
    return *r;
}

inline int indexOf (mg::QuellorProcessor& p, const juce::String& id) { return param (p, id).getParameterIndex(); }

inline float raw (mg::QuellorProcessor& p, const juce::String& id)
{
    return p.parameters.getRawParameterValue (id)->load();
}

/** Sets a parameter the way a host's automation does. */
inline void hostSet (mg::QuellorProcessor& p, const juce::String& id, float value)
{
    auto& r = param (p, id);
    r.setValueNotifyingHost (r.convertTo0to1 (value));
}

/** The page's event: bind and value; an undefined value leaves the property out. */
inline juce::var event (const juce::String& bind, const juce::var& value = juce::var::undefined())
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("bind", bind);
    if (! value.isUndefined())
        o->setProperty ("value", value);
    return juce::var (o);
}

/** A processor, its editor with the timer stopped (tests drive the ticks), and recorders. */
struct EditorRig
{
    mg::QuellorProcessor processor;
    HostLog host;
    std::unique_ptr<mg::WebUiEditor> editor;
    juce::StringArray scripts;
    juce::StringArray urls;
    std::vector<juce::File> documents;
    juce::StringArray addresses;

    EditorRig()
    {
        processor.addListener (&host);
        editor = std::make_unique<mg::WebUiEditor> (processor);
        editor->stopTimer();
        editor->getBrowser().onEvaluate = [this] (const juce::String& s) { scripts.add (s); };
        editor->getBrowser().onNavigate = [this] (const juce::String& u) { urls.add (u); };
        editor->launcher.openDocument = [this] (const juce::File& f) { documents.push_back (f); };
        editor->launcher.openWebAddress = [this] (const juce::URL& u) { addresses.add (u.toString (true)); };
    }

    ~EditorRig()
    {
        editor.reset();
        processor.removeListener (&host);
    }

    /** One refresh callback; returns the scripts it evaluated. */
    juce::StringArray tickOnce()
    {
        scripts.clear();
        editor->timerCallback();
        return scripts;
    }

    void ticksUntil (int tick)
    {
        while (editor->getTick() < tick)
            editor->timerCallback();
        scripts.clear();
    }
};

} // namespace editortest

namespace juce
{
/** Lets failing expectations show string arrays as text. */
inline void PrintTo (const StringArray& a, std::ostream* os)
{
    *os << "[" << a.joinIntoString ("|").substring (0, 400) << (a.size() > 20 ? "...]" : "]") << " (" << a.size() << ")";
}
} // namespace juce
