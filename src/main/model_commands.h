#pragma once
// The Models tab's commands: the list, one download at a time with its status reports and
// progress events, and the cancel.

#include <string>

#include "base/json.h"
#include "base/result.h"
#include "main/app.h"
#include "models/download.h"

namespace hq {

// "get_models": the catalogue with each model's presence, as a JSON array. Never fails.
Json get_models(const AppHandle& app);

// "download_model": refuses while another download runs, reports the start, the end or the
// failure as "app-status", sends "model-download-progress", and answers with the transfer's
// result.
Status download_model(const AppHandle& app, const std::string& model_name,
                      const TransferOptions& options = {});

// "delete_model": removes a catalogue model's file from the models folder (a model that came
// with the program stays). Any later start of a recording on it is refused until it is back.
Status delete_model(const AppHandle& app, const std::string& model_name);

// "get_model_advice": what the Models tab says beside the list: the models folder, the model
// recommended for this machine (for English and for other languages, on the GPU models run on
// when there is one) and why.
Json get_model_advice(App& app);

// "cancel_download" (and Quit): the running download, if any, stops within about a second,
// removes its temporary file and fails with "Download cancelled.".
void cancel_download(App& app);

}  // namespace hq
