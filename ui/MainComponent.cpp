#include "ui/MainComponent.h"

MainComponent::MainComponent()
{
    setSize (width, height);
}

void MainComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black);
}
