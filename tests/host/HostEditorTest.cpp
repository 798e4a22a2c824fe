// The plug-in's window as a Linux host shows it: the VST3 view embedded (XEmbed) in a window of the
// host, on a real X server (Xvfb). Pixels are read back from the server, clicks go through XTest.
// Run under xvfb-run; without a display these tests are skipped.

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <atomic>
#include <cmath>
#include <random>
#include <thread>

namespace
{

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
const juce::Colour paper { 0xfff2eee2 }, ochre { 0xffc8a049 };

// A bare X server has no window manager, and JUCE then asks for atoms and properties that do not
// exist; Xlib's default handler would end the process on the first such harmless error.
int tolerateXErrors (Display*, XErrorEvent*) { return 0; }

// A top-level window of the host that takes the size of the editor it holds, as a DAW's plug-in window does.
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

class HostedEditor : public testing::Test
{
protected:
    void SetUp() override
    {
        if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
            GTEST_SKIP() << "needs an X display (run under xvfb-run)";

        display = XOpenDisplay (nullptr);
        ASSERT_NE (display, nullptr);
        XSetErrorHandler (tolerateXErrors);

        juce::OwnedArray<juce::PluginDescription> descriptions;
        format.findAllTypesForFile (descriptions, VMCWM_VST3_PATH);
        ASSERT_EQ (descriptions.size(), 1);
        juce::String error;
        plugin = format.createInstanceFromDescription (*descriptions[0], sampleRate, blockSize, error);
        ASSERT_NE (plugin, nullptr) << error;
        ASSERT_TRUE (
            plugin->setBusesLayout ({ { juce::AudioChannelSet::stereo() }, { juce::AudioChannelSet::stereo() } }));
        plugin->prepareToPlay (sampleRate, blockSize);
    }

    void TearDown() override
    {
        window.reset();
        pump (50);
        if (plugin != nullptr)
            plugin->releaseResources();
        plugin.reset();
        if (display != nullptr)
            XCloseDisplay (display);
    }

    // Runs the host's message loop, which also serves the plug-in's run loop (its timers and X events).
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

    void closeEditor()
    {
        window.reset();
        pump (20);
    }

    // The X windows inside the host's window, in depth-first order: the XEmbed socket of the host,
    // then the plug-in's own window in it.
    std::vector<juce::Rectangle<int>> embeddedWindowSizes()
    {
        std::vector<juce::Rectangle<int>> sizes;
        XSync (display, False);
        std::function<void (Window)> visit = [&] (Window w)
        {
            Window root = 0, parent = 0;
            Window* children = nullptr;
            unsigned int count = 0;
            if (XQueryTree (display, w, &root, &parent, &children, &count) == 0)
                return;
            for (unsigned int i = 0; i < count; ++i)
            {
                XWindowAttributes attributes;
                if (XGetWindowAttributes (display, children[i], &attributes) != 0 && attributes.map_state == IsViewable)
                {
                    sizes.push_back ({ attributes.x, attributes.y, attributes.width, attributes.height });
                    visit (children[i]);
                }
            }
            if (children != nullptr)
                XFree (children);
        };
        visit (static_cast<Window> (reinterpret_cast<juce::pointer_sized_uint> (window->getWindowHandle())));
        return sizes;
    }

    juce::Rectangle<int> pluginWindowSize()
    {
        // JUCE keeps a 1 x 1 window for keyboard focus inside every peer; it is not the plug-in's.
        juce::Rectangle<int> deepest;
        for (const auto& r : embeddedWindowSizes())
            if (r.getWidth() > 1 && r.getHeight() > 1)
                deepest = r.withZeroOrigin();
        return deepest;
    }

    int topLevelWindowCount()
    {
        XSync (display, False);
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        XQueryTree (display, DefaultRootWindow (display), &root, &parent, &children, &count);
        if (children != nullptr)
            XFree (children);
        return static_cast<int> (count);
    }

    // What the X server shows in the host window (or a part of it), read back pixel by pixel.
    juce::Image capture (juce::Rectangle<int> part = {})
    {
        XSync (display, False);
        const auto area = part.isEmpty() ? window->getScreenBounds() : window->localAreaToGlobal (part);
        auto* x = XGetImage (display, DefaultRootWindow (display), area.getX(), area.getY(),
                             static_cast<unsigned int> (area.getWidth()), static_cast<unsigned int> (area.getHeight()),
                             AllPlanes, ZPixmap);
        if (x == nullptr)
            return {};
        juce::Image image (juce::Image::RGB, area.getWidth(), area.getHeight(), false);
        const auto channel = [] (unsigned long pixel, unsigned long mask)
        {
            int shift = 0;
            while (mask != 0 && (mask & 1) == 0)
            {
                mask >>= 1;
                ++shift;
            }
            return static_cast<juce::uint8> (((pixel >> shift) & mask) * 255 / (mask != 0 ? mask : 1));
        };
        for (int py = 0; py < area.getHeight(); ++py)
            for (int px = 0; px < area.getWidth(); ++px)
            {
                const auto pixel = XGetPixel (x, px, py);
                image.setPixelAt (px, py,
                                  juce::Colour (channel (pixel, x->red_mask), channel (pixel, x->green_mask),
                                                channel (pixel, x->blue_mask)));
            }
        XDestroyImage (x);
        return image;
    }

    // A real click at a point of the host window, through the X server's test extension.
    void clickAt (juce::Point<int> local)
    {
        const auto screen = window->localPointToGlobal (local);
        XTestFakeMotionEvent (display, -1, screen.x, screen.y, CurrentTime);
        XTestFakeButtonEvent (display, 1, True, CurrentTime);
        XTestFakeButtonEvent (display, 1, False, CurrentTime);
        XFlush (display);
    }

    // Gives the plug-in back its own state with the view flag changed, through the host's state calls.
    // The host keeps the component's chunk in base64 in its own XML; the chunk starts with the plug-in's
    // block (magic, length, XML text, zero byte), and the wrapper's own data follows.
    void restoreStateWithView (bool expanded)
    {
        juce::MemoryBlock hostState;
        plugin->getStateInformation (hostState);
        auto host =
            juce::AudioProcessor::getXmlFromBinary (hostState.getData(), static_cast<int> (hostState.getSize()));
        ASSERT_NE (host, nullptr);
        auto* component = host->getChildByName ("IComponent");
        ASSERT_NE (component, nullptr);
        juce::MemoryBlock chunk;
        ASSERT_TRUE (chunk.fromBase64Encoding (component->getAllSubText()));
        ASSERT_GT (chunk.getSize(), 8u);

        const auto* bytes = static_cast<const char*> (chunk.getData());
        const auto ownSize = 8 + static_cast<size_t> (juce::ByteOrder::littleEndianInt (bytes + 4)) + 1;
        ASSERT_LE (ownSize, chunk.getSize());
        auto own = juce::AudioProcessor::getXmlFromBinary (bytes, static_cast<int> (ownSize));
        ASSERT_NE (own, nullptr);
        own->setAttribute ("uiExpanded", expanded ? 1 : 0);

        juce::MemoryBlock rewritten;
        juce::AudioProcessor::copyXmlToBinary (*own, rewritten);
        rewritten.append (bytes + ownSize, chunk.getSize() - ownSize);
        component->deleteAllTextElements();
        component->addTextElement (rewritten.toBase64Encoding());

        juce::MemoryBlock newState;
        juce::AudioProcessor::copyXmlToBinary (*host, newState);
        plugin->setStateInformation (newState.getData(), static_cast<int> (newState.getSize()));
    }

    static bool near (juce::Colour a, juce::Colour b, int tolerance = 3)
    {
        return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance &&
               std::abs (a.getBlue() - b.getBlue()) <= tolerance;
    }

    static int countNear (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour)
    {
        int n = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                n += near (image.getPixelAt (x, y), colour) ? 1 : 0;
        return n;
    }

    Display* display = nullptr;
    juce::VST3PluginFormat format;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    std::unique_ptr<HostWindow> window;
};

// Broadband noise under a weak comb on the harmonics of 44100 / 128 Hz, which the grid cuts.
struct CombSource
{
    CombSource()
    {
        std::uniform_real_distribution<double> phase (0.0, 6.283185307179586);
        for (auto& p : phases)
            p = phase (rng);
    }

    void fill (juce::AudioBuffer<float>& buffer)
    {
        constexpr double twoPi = 6.283185307179586, f0 = 44100.0 / 128.0;
        std::normal_distribution<double> noise (0.0, 1.0);
        for (int i = 0; i < buffer.getNumSamples(); ++i, ++n)
        {
            double comb = 0.0;
            for (std::size_t k = 1; k < phases.size(); ++k)
                comb +=
                    std::sin (twoPi * static_cast<double> (k) * f0 * static_cast<double> (n) / sampleRate + phases[k]);
            low += (noise (rng) - low) * 0.05;
            const auto x = static_cast<float> (0.6 * low + 0.005 * noise (rng) + 0.01 * comb);
            buffer.setSample (0, i, x);
            buffer.setSample (1, i, x);
        }
    }

    std::mt19937 rng { 3 };
    std::array<double, 59> phases {};
    double low = 0.0;
    long n = 0;
};

} // namespace

TEST_F (HostedEditor, OpensCompactAndSwitchesToDetailOnAClickOfDetail)
{
    openEditor();
    EXPECT_TRUE (pumpUntil ([this] { return pluginWindowSize() == juce::Rectangle<int> (1120, 506); }))
        << pluginWindowSize().toString();
    EXPECT_EQ (window->editor->getBounds(), juce::Rectangle<int> (0, 0, 1120, 506));

    // The plug-in's own painting reaches the window a few frames later, later still on a busy machine.
    juce::Image image;
    pumpUntil (
        [&]
        {
            image = capture();
            return near (image.getPixelAt (100, 300), ochre) && near (image.getPixelAt (700, 330), paper);
        });
    ASSERT_EQ (image.getBounds(), juce::Rectangle<int> (0, 0, 1120, 506));
    EXPECT_TRUE (near (image.getPixelAt (100, 300), ochre)) << "brand panel";
    EXPECT_TRUE (near (image.getPixelAt (700, 330), paper)) << "content";
    EXPECT_GT (countNear (image, { 262, 62, 832, 1 }, juce::Colour (0xff23211e)), 800) << "rule under the top bar";
    juce::PNGImageFormat png;
    {
        juce::FileOutputStream out (juce::File (VMCWM_SCREENSHOT_DIR).getChildFile ("hosted-compact.png"));
        out.setPosition (0);
        out.truncate();
        EXPECT_TRUE (png.writeImageToStream (image, out));
    }

    // The host cannot resize the window: the plug-in keeps its size.
    window->editor->setSize (800, 400);
    pump (200);
    EXPECT_EQ (pluginWindowSize(), juce::Rectangle<int> (1120, 506));
    window->editor->setSize (1120, 506);

    // DETAIL sits at the right end of the top bar (x 1002 .. 1094, y 18 .. 50).
    clickAt ({ 1048, 34 });
    EXPECT_TRUE (pumpUntil ([this] { return pluginWindowSize() == juce::Rectangle<int> (1340, 966); }))
        << pluginWindowSize().toString();
    EXPECT_EQ (window->getBounds().getWidth(), 1340);
    EXPECT_EQ (window->getBounds().getHeight(), 966);

    pumpUntil (
        [&]
        {
            image = capture();
            return near (image.getPixelAt (100, 600), ochre) && countNear (image, { 272, 418, 580, 2 }, paper) > 500;
        });
    ASSERT_EQ (image.getBounds(), juce::Rectangle<int> (0, 0, 1340, 966));
    EXPECT_TRUE (near (image.getPixelAt (100, 600), ochre)) << "brand panel, full height";
    EXPECT_GT (countNear (image, { 272, 418, 580, 2 }, paper), 500) << "band graph";
    {
        juce::FileOutputStream out (juce::File (VMCWM_SCREENSHOT_DIR).getChildFile ("hosted-detail.png"));
        out.setPosition (0);
        out.truncate();
        EXPECT_TRUE (png.writeImageToStream (image, out));
    }

    // The view is the plug-in's state: closing and reopening keeps it.
    closeEditor();
    openEditor();
    EXPECT_TRUE (pumpUntil ([this] { return pluginWindowSize() == juce::Rectangle<int> (1340, 966); }));
}

TEST_F (HostedEditor, FollowsARestoredViewBeforeAndWhileOpen)
{
    restoreStateWithView (true);
    openEditor();
    EXPECT_TRUE (pumpUntil ([this] { return pluginWindowSize() == juce::Rectangle<int> (1340, 966); }))
        << pluginWindowSize().toString();

    restoreStateWithView (false);
    EXPECT_TRUE (pumpUntil ([this] { return pluginWindowSize() == juce::Rectangle<int> (1120, 506); }))
        << pluginWindowSize().toString();
    EXPECT_EQ (window->getBounds().getWidth(), 1120);
}

TEST_F (HostedEditor, KeepsRefreshingWhileAudioRunsOnAnotherThread)
{
    restoreStateWithView (true);
    openEditor();
    ASSERT_TRUE (pumpUntil ([this] { return pluginWindowSize() == juce::Rectangle<int> (1340, 966); }));
    pump (200);
    const juce::Rectangle<int> bars { 272, 424, 580, 130 };
    const auto ochreBars = [&] {
        return countNear (capture (bars), { 0, 0, bars.getWidth(), bars.getHeight() }, ochre);
    };
    EXPECT_EQ (ochreBars(), 0) << "no cuts before any audio";

    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 };
    std::thread audio (
        [&]
        {
            CombSource source;
            juce::AudioBuffer<float> buffer (2, blockSize);
            juce::MidiBuffer midi;
            while (running.load())
            {
                source.fill (buffer);
                plugin->processBlock (buffer, midi);
                ++blocks;
                // About real time, so that the window's timer sees the cuts build up.
                std::this_thread::sleep_for (std::chrono::milliseconds (10));
            }
        });

    const auto sawBars = pumpUntil ([&] { return ochreBars() > 300; }, 15000);
    running = false;
    audio.join();
    EXPECT_TRUE (sawBars) << "after " << blocks.load() << " blocks";

    auto image = capture();
    juce::FileOutputStream out (juce::File (VMCWM_SCREENSHOT_DIR).getChildFile ("hosted-live.png"));
    out.setPosition (0);
    out.truncate();
    EXPECT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
}

TEST_F (HostedEditor, OpensAndClosesRepeatedly)
{
    const auto windowsBefore = topLevelWindowCount();
    const juce::Rectangle<int> compact (1120, 506), detail (1340, 966);
    for (int round = 0; round < 20; ++round)
    {
        SCOPED_TRACE (round);
        // Every other round opens in the detail view that the round before switched to, and switches back.
        const bool opensInDetail = round % 2 == 1;
        openEditor();
        ASSERT_TRUE (pumpUntil ([&] { return pluginWindowSize() == (opensInDetail ? detail : compact); }))
            << pluginWindowSize().toString();
        // DETAIL or COMPACT, 46 px left of the top bar's right end (x 1094 compact, 1314 detail).
        clickAt ({ (opensInDetail ? 1314 : 1094) - 46, 34 });
        ASSERT_TRUE (pumpUntil ([&] { return pluginWindowSize() == (opensInDetail ? compact : detail); }))
            << pluginWindowSize().toString();
        closeEditor();
    }
    pump (200);
    EXPECT_EQ (topLevelWindowCount(), windowsBefore) << "no window left behind";
}
