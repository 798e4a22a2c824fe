// The plug-in's window on Windows, opened as a DAW opens it: the VST3 view attached to a window of
// the host through JUCE's VST3 host, with the message loop running. Under Wine's null display
// driver no DXGI factory can be made, the case where JUCE 7.0.5 read through a null factory as
// soon as a window was created or destroyed (cmake/juce-patches/).

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <dxgi.h>
#include <windows.h>

#include <functional>
#include <map>

namespace
{

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

bool runningUnderWine() { return GetProcAddress (GetModuleHandleW (L"ntdll.dll"), "wine_get_version") != nullptr; }

bool dxgiFactoryCanBeMade()
{
    IDXGIFactory* factory = nullptr;
    const auto result = CreateDXGIFactory (__uuidof(IDXGIFactory), reinterpret_cast<void**> (&factory));
    if (factory != nullptr)
        factory->Release();
    return SUCCEEDED (result) && factory != nullptr;
}

// WM_PAINT messages the message loop hands to each window of this thread.
std::map<HWND, int> paintsReceived;

LRESULT CALLBACK countPaints (int code, WPARAM removed, LPARAM message)
{
    const auto* msg = reinterpret_cast<const MSG*> (message);
    if (code == HC_ACTION && removed == PM_REMOVE && msg->message == WM_PAINT)
        ++paintsReceived[msg->hwnd];
    return CallNextHookEx (nullptr, code, removed, message);
}

// A top-level window of the host that takes the size of the editor it holds.
struct HostWindow : juce::Component
{
    explicit HostWindow (juce::AudioProcessorEditor* editorToShow) : editor (editorToShow)
    {
        addAndMakeVisible (*editor);
        setSize (editor->getWidth(), editor->getHeight());
        setTopLeftPosition (0, 0);
        addToDesktop (0);
        setVisible (true);
    }

    ~HostWindow() override
    {
        removeChildComponent (editor.get());
        editor.reset();
        removeFromDesktop();
    }

    void childBoundsChanged (juce::Component* child) override
    {
        if (child == editor.get())
            setSize (child->getWidth(), child->getHeight());
    }

    std::unique_ptr<juce::AudioProcessorEditor> editor;
};

class WindowsEditor : public testing::Test
{
protected:
    void SetUp() override
    {
        juce::OwnedArray<juce::PluginDescription> descriptions;
        format.findAllTypesForFile (descriptions, juce::File (VMCWM_VST3_PATH).getFullPathName());
        ASSERT_EQ (descriptions.size(), 1);
        juce::String error;
        plugin = format.createInstanceFromDescription (*descriptions[0], sampleRate, blockSize, error);
        ASSERT_NE (plugin, nullptr) << error;
        plugin->prepareToPlay (sampleRate, blockSize);
        hook = SetWindowsHookExW (WH_GETMESSAGE, countPaints, nullptr, GetCurrentThreadId());
        ASSERT_NE (hook, nullptr);
    }

    void TearDown() override
    {
        window.reset();
        pump (50);
        if (hook != nullptr)
            UnhookWindowsHookEx (hook);
        if (plugin != nullptr)
            plugin->releaseResources();
        plugin.reset();
    }

    static void pump (int milliseconds)
    {
        const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (milliseconds);
        while (juce::Time::getMillisecondCounter() < end)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }

    static bool pumpUntil (const std::function<bool()>& done, int timeoutMs = 3000)
    {
        const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (timeoutMs);
        while (! done() && juce::Time::getMillisecondCounter() < end)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        return done();
    }

    void openEditor()
    {
        auto* editor = plugin->createEditorIfNeeded();
        ASSERT_NE (editor, nullptr);
        window = std::make_unique<HostWindow> (editor);
    }

    // The plug-in's own window inside the host's: the one whose window class the plug-in's module
    // registered.
    HWND pluginWindow() const
    {
        struct Search
        {
            HINSTANCE module;
            HWND found;
        } search { GetModuleHandleW (juce::File (VMCWM_VST3_PATH).getFileName().toWideCharPointer()), nullptr };
        EnumChildWindows (
            static_cast<HWND> (window->getWindowHandle()),
            [] (HWND child, LPARAM context)
            {
                auto& s = *reinterpret_cast<Search*> (context);
                if (reinterpret_cast<HINSTANCE> (GetClassLongPtrW (child, GCLP_HMODULE)) != s.module)
                    return TRUE;
                s.found = child;
                return FALSE;
            },
            reinterpret_cast<LPARAM> (&search));
        return search.module != nullptr ? search.found : nullptr;
    }

    juce::AudioProcessorParameter& parameterNamed (const juce::String& name)
    {
        for (auto* p : plugin->getParameters())
            if (p->getName (100) == name)
                return *p;
        ADD_FAILURE() << name;
        return *plugin->getParameters()[0];
    }

    juce::VST3PluginFormat format;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    std::unique_ptr<HostWindow> window;
    HHOOK hook = nullptr;
};

TEST_F (WindowsEditor, OpensRepaintsAndClosesWhereNoDxgiFactoryCanBeMade)
{
    // Under Wine (null display driver) the factory cannot be made: the case this test is for.
    if (runningUnderWine())
        ASSERT_FALSE (dxgiFactoryCanBeMade());

    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE (round);
        paintsReceived.clear();
        openEditor();
        ASSERT_TRUE (pumpUntil ([this] { return pluginWindow() != nullptr; }));
        const HWND hwnd = pluginWindow();
        EXPECT_TRUE (IsWindowVisible (hwnd));
        RECT client {};
        GetClientRect (hwnd, &client);
        EXPECT_EQ (client.right - client.left, 1120);
        EXPECT_EQ (client.bottom - client.top, 506);
        EXPECT_TRUE (pumpUntil ([hwnd] { return paintsReceived[hwnd] > 0; })) << "first paint";

        // A change made by the host reaches the window as a repaint (the compact view's threshold
        // knob), with no vertical blank to pace it.
        pump (200);
        paintsReceived.clear();
        parameterNamed ("Grid Threshold").setValueNotifyingHost (round % 2 == 0 ? 0.9f : 0.1f);
        EXPECT_TRUE (pumpUntil ([hwnd] { return paintsReceived[hwnd] > 0; })) << "repaint after a parameter change";

        window.reset();
        pump (50);
        EXPECT_FALSE (IsWindow (hwnd));
    }
}

} // namespace
