extends RefCounted
## What an import read besides its own file, kept beside the imported resource, so that the plugin can
## reimport it when one of those files changes or a file it did not find appears. Files the project
## imports itself (textures, models placed by reference) are followed by the engine; the rest (skins,
## group files read as bytes) by this list.

const SUFFIX := ".ironquay-deps.json"
const KINDS := ["m2", "wmo", "adt"]


## Writes the list for the import at save_path and names it among the import's generated files.
static func save(save_path: String, companions: RefCounted, gen_files: Array[String]) -> Error:
	var path := save_path + SUFFIX
	var text := JSON.stringify(companions.record())
	gen_files.append(path)
	# A reimport that read the same files leaves the list as it was, unwritten.
	if FileAccess.file_exists(path) and FileAccess.get_file_as_string(path) == text:
		return OK
	var file := FileAccess.open(path, FileAccess.WRITE)
	if file == null:
		return FileAccess.get_open_error()
	file.store_string(text)
	file.close()
	return OK


## The list of the imported source file, or {} when it has none (not imported by the plugin, or not yet).
static func of(source_file: String) -> Dictionary:
	var settings := ConfigFile.new()
	if settings.load(source_file + ".import") != OK:
		return {}
	var remap := str(settings.get_value("remap", "path", ""))
	if remap.is_empty():
		return {}
	var text := FileAccess.get_file_as_string(remap.get_basename() + SUFFIX)
	var record = JSON.parse_string(text) if not text.is_empty() else null
	return record if record is Dictionary else {}


## The sources whose import read a file that has changed since, or named a file that now exists under one
## of the names it asked for (by file name, any letter case).
static func stale(sources: PackedStringArray, added_names: Dictionary) -> PackedStringArray:
	var out := PackedStringArray()
	for source in sources:
		var record := of(source)
		if record.is_empty():
			continue
		var changed := false
		var used: Dictionary = record.get("used", {})
		for path in used:
			if not FileAccess.file_exists(path) or FileAccess.get_modified_time(path) != int(used[path]):
				changed = true
				break
		if not changed:
			for name in record.get("missing", []):
				if added_names.has(str(name).replace("\\", "/").get_file().to_lower()):
					changed = true
					break
		if changed:
			out.append(source)
	return out
