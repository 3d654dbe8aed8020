#pragma once

#include <jack/jack.h>

#include <atomic>
#include <string>
#include <vector>

namespace mg::test
{

/** A JACK client that plays a stereo signal into another client's inputs and
    records what comes back from its outputs, frame for frame, from the same
    cycle on. The buffers are sized before the run; the process callback only
    copies. */
class JackBench
{
public:
    JackBench (const std::string& serverName, const std::string& clientName)
    {
        jack_status_t status {};
        client = jack_client_open (clientName.c_str(), (jack_options_t) (JackNoStartServer | JackServerName), &status, serverName.c_str());
        if (client == nullptr)
            return;
        for (int c = 0; c < 2; ++c)
        {
            out[c] = jack_port_register (client, ("out_" + std::to_string (c + 1)).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
            in[c] = jack_port_register (client, ("in_" + std::to_string (c + 1)).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        }
        jack_set_process_callback (
            client, [] (jack_nframes_t n, void* self) { return static_cast<JackBench*> (self)->process (n); }, this);
        jack_set_xrun_callback (
            client, [] (void* self) { static_cast<JackBench*> (self)->xrunCount.fetch_add (1); return 0; }, this);
    }

    ~JackBench()
    {
        if (client != nullptr)
        {
            jack_deactivate (client);
            jack_client_close (client);
        }
    }

    bool isOpen() const { return client != nullptr; }
    jack_nframes_t sampleRate() const { return jack_get_sample_rate (client); }
    jack_nframes_t bufferSize() const { return jack_get_buffer_size (client); }

    /** True once a port of that full name ("client:port") exists on the server. */
    bool hasPort (const std::string& name) const { return jack_port_by_name (client, name.c_str()) != nullptr; }

    /** Connects our outputs to other's inputs and its outputs to our inputs, and activates. */
    bool patch (const std::string& other, const std::string& inPrefix, const std::string& outPrefix)
    {
        if (jack_activate (client) != 0)
            return false;
        bool ok = true;
        for (int c = 0; c < 2; ++c)
        {
            const auto n = std::to_string (c + 1);
            ok = ok && jack_connect (client, jack_port_name (out[c]), (other + ":" + inPrefix + n).c_str()) == 0;
            ok = ok && jack_connect (client, (other + ":" + outPrefix + n).c_str(), jack_port_name (in[c])) == 0;
        }
        return ok;
    }

    /** Plays the signal once from the next cycle on, recording as long as it plays. */
    void play (const std::vector<float>& left, const std::vector<float>& right)
    {
        signal[0] = left;
        signal[1] = right;
        recorded[0].assign (left.size(), 0.0f);
        recorded[1].assign (right.size(), 0.0f);
        position = 0;
        xrunCount.store (0);
        done.store (false);
        playing.store (true);
    }

    bool finished() const { return done.load(); }

    /** Cycles finished late by some client since the last play(). */
    int xruns() const { return xrunCount.load(); }
    const std::vector<float>& recording (int channel) const { return recorded[channel]; }

private:
    int process (jack_nframes_t n)
    {
        float *outs[2], *ins[2];
        for (int c = 0; c < 2; ++c)
        {
            outs[c] = static_cast<float*> (jack_port_get_buffer (out[c], n));
            ins[c] = static_cast<float*> (jack_port_get_buffer (in[c], n));
        }

        for (jack_nframes_t i = 0; i < n; ++i)
        {
            const bool live = playing.load (std::memory_order_relaxed) && position < signal[0].size();
            for (int c = 0; c < 2; ++c)
            {
                outs[c][i] = live ? signal[c][position] : 0.0f;
                if (live)
                    recorded[c][position] = ins[c][i];
            }
            if (live && ++position == signal[0].size())
            {
                playing.store (false);
                done.store (true);
            }
        }
        return 0;
    }

    jack_client_t* client = nullptr;
    jack_port_t* out[2] {};
    jack_port_t* in[2] {};
    std::vector<float> signal[2], recorded[2];
    size_t position = 0;
    std::atomic<bool> playing { false }, done { false };
    std::atomic<int> xrunCount { 0 };
};

} // namespace mg::test
