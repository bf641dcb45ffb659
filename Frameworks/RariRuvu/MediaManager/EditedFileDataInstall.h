#pragma once
// Installs the file layer's edited data as what makes a file audio source editable: its data
// source is wrapped in a loop::CEditedFileData, whose segments take a sample rate. The program
// and the tests call it once at start.

namespace loop
{

void InstallEditedFileData();

} // namespace loop
