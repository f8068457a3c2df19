extends RefCounted
## Bakes ahead, on a thread of its own, the albedos of the tiles a first import of many files is about to
## reach, so that the import thread, which must build and save every scene itself, finds them done. The
## editor imports the files of one importer in an order of its own, so every tile never imported yet is
## baked in turn, each put in a file of its own under the project's data folder (a continent's worth of
## albedos does not fit in memory), and taken, checked and removed by the tile's import. A tile the import
## reaches first is baked by the import itself and skipped here.
##
## Shared between the import thread and the worker, only under _mutex: _queue, _busy, _done, _stop.
## A tile's Companions is made on the import thread and used by the worker alone until the import takes the
## result (the project settings it needs are read when it is made).

const Companions := preload("res://addons/ironquay/import/companions.gd")
## Under the project's data folder (.godot, or godot where the project does not hide it).
const FOLDER := "ironquay/albedo-ahead"

var _mutex := Mutex.new()
var _queue: Array = []   # [tile, Companions] still to bake
var _busy := ""          # the tile the worker bakes now
var _done := {}          # tile -> file of its result
var _stop := false
var _thread: Thread = null
var _folder := ""
var _make_bake: Callable
var _walked := {}        # the tiles of the last walk not imported since (the import thread's alone)


## MAKE_BAKE, called on the import thread when baking starts, gives the bake for the worker to call as
## bake(tile, companions): [albedo Image or null, what the result is valid for].
func _init(make_bake: Callable) -> void:
	_make_bake = make_bake


## At the import of SOURCE_FILE: where that import is the file's first, starts baking every other tile of the
## project never imported yet, unless a worker already does.
func start(source_file: String) -> void:
	_collect_finished()
	# A tile of the last walk's batch: the project is walked once a batch.
	if _walked.erase(source_file) or _thread != null or FileAccess.file_exists(source_file + ".import"):
		return
	var tiles := PackedStringArray()
	_pending(EditorInterface.get_resource_filesystem().get_filesystem(), tiles)
	tiles.erase(source_file)
	if tiles.is_empty():
		return
	_walked.clear()
	for tile in tiles:
		_walked[tile] = true
	_folder = ProjectSettings.globalize_path(folder())
	DirAccess.make_dir_recursive_absolute(_folder)
	_mutex.lock()
	# Left by an earlier batch, or by an editor that ended mid-batch.
	_done.clear()
	for name in DirAccess.get_files_at(_folder):
		DirAccess.remove_absolute(_folder.path_join(name))
	for tile in tiles:
		_queue.append([tile, Companions.new(tile)])
	_stop = false
	_mutex.unlock()
	# A thread of its own, for the reason the tile importer gives its own bakes one.
	_thread = Thread.new()
	_thread.start(_work.bind(_make_bake.call()), Thread.PRIORITY_LOW)


## The albedo baked ahead for SOURCE_FILE, valid for WANTED (its bake's settings and what its import read),
## or null: never baked ahead (then the worker leaves it to the import), or baked for something else.
func take(source_file: String, wanted: Dictionary) -> Image:
	_mutex.lock()
	for i in _queue.size():
		if _queue[i][0] == source_file:
			_queue.remove_at(i)
			break
	# Not for ever: a worker that died on a script error leaves its tile marked.
	while _busy == source_file and _thread != null and _thread.is_alive():
		_mutex.unlock()
		OS.delay_usec(200)
		_mutex.lock()
	var file: String = _done.get(source_file, "")
	_done.erase(source_file)
	_mutex.unlock()
	if file.is_empty():
		return null
	var stored := FileAccess.open(file, FileAccess.READ)
	var result = stored.get_var() if stored != null else null
	stored = null
	DirAccess.remove_absolute(file)
	if not result is Dictionary or result.get("valid_for") != wanted:
		return null
	var data: Dictionary = result
	return Image.create_from_data(data["width"], data["height"], data["mipmaps"], data["format"], data["data"])


static func folder() -> String:
	var hidden: bool = ProjectSettings.get_setting("application/config/use_hidden_project_data_directory", true)
	return ("res://.godot" if hidden else "res://godot").path_join(FOLDER)


## Stops the worker after the tile it bakes and removes what nobody took.
func stop() -> void:
	_mutex.lock()
	_stop = true
	_mutex.unlock()
	if _thread != null:
		_thread.wait_to_finish()
		_thread = null
	_mutex.lock()
	for tile in _done:
		DirAccess.remove_absolute(_done[tile])
	_done.clear()
	_queue.clear()
	_mutex.unlock()


func _collect_finished() -> void:
	if _thread != null and not _thread.is_alive():
		_thread.wait_to_finish()
		_thread = null


## The worker: one tile after another, while any is left that no import has reached.
func _work(bake: Callable) -> void:
	while true:
		_mutex.lock()
		if _stop or _queue.is_empty():
			_mutex.unlock()
			return
		var item: Array = _queue.pop_front()
		_busy = item[0]
		_mutex.unlock()
		var file := ""
		# Imported meanwhile (the import found it in the queue first, or the editor's order got there).
		if not FileAccess.file_exists(item[0] + ".import"):
			file = _store(item[0], bake.call(item[0], item[1]))
		_mutex.lock()
		_busy = ""
		if not file.is_empty():
			_done[item[0]] = file
		_mutex.unlock()


## Writes a result whole or not at all; its file, or "" when there is nothing to keep.
func _store(tile: String, baked: Variant) -> String:
	if not baked is Array or baked.size() != 2 or not baked[0] is Image:
		return ""
	var albedo: Image = baked[0]
	var path := _folder.path_join(tile.md5_text() + ".bin")
	var partial := path + ".partial"
	var out := FileAccess.open(partial, FileAccess.WRITE)
	if out == null:
		return ""
	out.store_var({"valid_for": baked[1], "width": albedo.get_width(), "height": albedo.get_height(),
			"mipmaps": albedo.has_mipmaps(), "format": albedo.get_format(), "data": albedo.get_data()})
	var failed := out.get_error() != OK
	out.close()
	if failed or DirAccess.rename_absolute(partial, path) != OK:
		DirAccess.remove_absolute(partial)
		return ""
	return path


## Every tile of the project with no import yet.
static func _pending(dir: EditorFileSystemDirectory, tiles: PackedStringArray) -> void:
	for i in dir.get_file_count():
		var path := dir.get_file_path(i)
		if path.get_extension().to_lower() == "adt" and not FileAccess.file_exists(path + ".import"):
			tiles.append(path)
	for i in dir.get_subdir_count():
		_pending(dir.get_subdir(i), tiles)
