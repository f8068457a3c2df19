extends RefCounted
## The files an imported file names (textures, skins, groups, placed assets), found for one import: beside
## the imported file by archive path with letter case ignored, or else in the archives of the client folder
## the project names under `ironquay/`. Counts what is found nowhere, so the import can say it once.

const CLIENT_FOLDER := "ironquay/client/folder"
const CLIENT_LOCALE := "ironquay/client/locale"

## res:// files this import read, with their modified times: a change to any of them reimports it.
var used := {}
## Archive paths found nowhere, in the order they were asked for.
var missing: PackedStringArray = []

var _source := ""
var _folders: PackedStringArray = []  # the imported file's folder, then each folder above it
var _listings := {}  # folder -> {lower-case name: name as stored}
var _client: MPQManager = null
var _client_opened := false
var _client_folder := ""
var _client_locale := ""


func _init(source_file: String) -> void:
	_source = source_file
	var folder := source_file.get_base_dir()
	while true:
		_folders.append(folder)
		if folder == "res://" or folder.get_base_dir() == folder:
			break
		folder = folder.get_base_dir()
	# Project settings are read here, on the thread that starts the import, not on the workers.
	_client_folder = str(ProjectSettings.get_setting(CLIENT_FOLDER, ""))
	_client_locale = str(ProjectSettings.get_setting(CLIENT_LOCALE, "enUS"))


## The res:// path of a named file, or "" when none of the imported file's folders holds it. A name is
## tried under each folder from the nearest up, then by its file name alone beside the imported file.
func find(archive_path: String) -> String:
	var parts := archive_path.replace("\\", "/").split("/", false)
	if parts.is_empty():
		return ""
	var stored := "/".join(parts)
	# The stored spelling under every folder first: a look-up each, before any folder is listed.
	for folder in _folders:
		if FileAccess.file_exists(folder.path_join(stored)):
			return folder.path_join(stored)
	for folder in _folders:
		var path := _resolve(folder, parts)
		if not path.is_empty():
			return path
	return _resolve(_folders[0], PackedStringArray([parts[parts.size() - 1]]))


## The bytes of a named file from the project or the client's archives; empty (and counted) when neither
## holds it.
func read(archive_path: String) -> PackedByteArray:
	var path := find(archive_path)
	if not path.is_empty():
		note_used(path)
		return FileAccess.get_file_as_bytes(path)
	var client := _archives()
	if client != null:
		var stored := archive_path.replace("/", "\\")
		if client.has_file(stored):
			return client.read_file(stored)
	note_missing(archive_path)
	return PackedByteArray()


## Whether the client's archives can be asked for files.
func has_client() -> bool:
	return _archives() != null


func client_has(archive_path: String) -> bool:
	var client := _archives()
	return client != null and client.has_file(archive_path.replace("/", "\\"))


## The files of FOLDER named STEM, a number of DIGITS digits and SUFFIX (any letter case), by number.
func numbered(folder: String, stem: String, digits: int, suffix: String) -> Dictionary:
	var prefix := stem.to_lower()
	var found := {}
	var names: Dictionary = _listing(folder)
	for lower in names:
		var number: String = lower.substr(prefix.length(), digits)
		if lower.length() == prefix.length() + digits + suffix.length() and lower.begins_with(prefix) \
				and lower.ends_with(suffix.to_lower()) and _is_digits(number):
			found[int(number)] = folder.path_join(names[lower])
	return found


## The file of FOLDER named STEM, two digits and SUFFIX (any letter case) with the lowest number; "" when
## there is none.
func lowest_numbered(folder: String, stem: String, suffix: String) -> String:
	var found := numbered(folder, stem, 2, suffix)
	return found[found.keys().min()] if not found.is_empty() else ""


static func _is_digits(text: String) -> bool:
	for c in text:
		if c < "0" or c > "9":
			return false
	return not text.is_empty()


func note_used(path: String) -> void:
	if path != _source:
		used[path] = FileAccess.get_modified_time(path)


func note_missing(archive_path: String) -> void:
	if not missing.has(archive_path):
		missing.append(archive_path)


## Says once, with a count, what the import could not find; the rest of the import stands.
func report() -> void:
	if missing.is_empty():
		return
	var shown := missing.slice(0, 5)
	push_warning("ironquay: %s: %d named file%s not found (%s%s); imported without %s" % [_source, missing.size(),
			"" if missing.size() == 1 else "s", ", ".join(shown), ", …" if missing.size() > shown.size() else "",
			"it" if missing.size() == 1 else "them"])


## What a reimport needs to know: the files read and the names not found.
func record() -> Dictionary:
	return {"used": used, "missing": missing}


func _resolve(folder: String, parts: PackedStringArray) -> String:
	var path := folder
	for i in parts.size():
		var names: Dictionary = _listing(path)
		var stored: String = names.get(parts[i].to_lower(), "")
		if stored.is_empty():
			return ""
		path = path.path_join(stored)
	return path if FileAccess.file_exists(path) else ""


func _listing(folder: String) -> Dictionary:
	if _listings.has(folder):
		return _listings[folder]
	var names := {}
	var dir := DirAccess.open(folder)
	if dir != null:
		dir.include_hidden = false
		for name in dir.get_directories():
			names[name.to_lower()] = name
		for name in dir.get_files():
			if not name.ends_with(".import"):
				names[name.to_lower()] = name
	_listings[folder] = names
	return names


func _archives() -> MPQManager:
	if _client_opened:
		return _client
	_client_opened = true
	if _client_folder.is_empty():
		return null
	var client := MPQManager.new()
	if client.open_client(_client_folder, _client_locale) > 0:
		_client = client
	return _client
