// The resource layer with the Script type, set up for one test in a
// temporary current folder; assertion boxes are recorded.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "Exec/resources.h"
#include "Exec/script_reader.h"
#include "tests/fakes/assert_prompt_recorder.h"
#include "tests/support/temp_dir.h"

class ScriptLayer : public ::testing::Test {
 protected:
  ScriptLayer() : cwd_(dir_.path()) {
    InitResourceSystem((dir_.path() + "\\").c_str());
    InitScripts();
  }
  ~ScriptLayer() override { RemoveResourceSystem(); }

  std::string LastBox() const {
    auto boxes = prompt_.Boxes();
    return boxes.empty() ? std::string() : boxes.back().text;
  }

  testsupport::TempDir dir_;
  testsupport::ScopedCurrentDir cwd_;
  fakes::RecordingAssertPrompt prompt_;
};
