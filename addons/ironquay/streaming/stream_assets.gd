extends RefCounted
## The streamer's shared assets: each model, world object, texture and ground-layer array is built once, by
## the first task that asks for it, and kept while any tile holds it. Tasks ask from the worker threads;
## tiles give theirs back on the main thread. An asset that cannot be built is kept as null, with one
## warning for the name however often it is asked for.

class Entry:
	var value: Variant = null
	var users := 0
	var built := false
	var gate := Mutex.new()  # held by the builder until the value is there
	var parts: Array[String] = []  # assets this one holds (a model's textures)

## Held while making or freeing anything the rendering server keeps (meshes, textures, materials, nodes that
## draw): the engine's headless renderer keeps them in tables that two threads must not change at once.
## Never wait for a shared asset while holding it: its builder may be waiting for this lock.
var render_lock := Mutex.new()
var _mpq: MPQManager
var _lock := Mutex.new()
var _entries := {}   # key -> Entry
var _warned := {}    # key -> true, once it failed


func _init(mpq: MPQManager) -> void:
	_mpq = mpq


func count() -> int:
	_lock.lock()
	var n := _entries.size()
	_lock.unlock()
	return n


## The asset under key, built with make (which returns [value, parts]) when no one holds it; the caller
## now holds it once more and gives it back with release().
func acquire(key: String, make: Callable) -> Variant:
	_lock.lock()
	var entry: Entry = _entries.get(key)
	if entry == null:
		entry = Entry.new()
		entry.gate.lock()
		entry.users = 1
		_entries[key] = entry
		_lock.unlock()
		var made: Array = make.call()
		entry.value = made[0]
		entry.parts.assign(made[1])
		entry.built = true
		entry.gate.unlock()
		return entry.value
	entry.users += 1
	_lock.unlock()
	if not entry.built:
		entry.gate.lock()
		entry.gate.unlock()
	return entry.value


## Gives keys back; an asset no one holds any more leaves the cache, its value appended to dropped when given
## (so that the caller chooses where its last reference goes).
func release(keys: Array, dropped = null) -> void:
	var parts: Array = []
	_lock.lock()
	for key in keys:
		var entry: Entry = _entries.get(key)
		if entry == null:
			continue
		entry.users -= 1
		if entry.users <= 0:
			_entries.erase(key)
			parts.append_array(entry.parts)
			if dropped != null:
				dropped.append(entry.value)
			entry.value = null
	_lock.unlock()
	if not parts.is_empty():
		release(parts, dropped)


## One warning for a name that failed, however many tiles ask for it.
func warn_once(key: String, text: String) -> void:
	_lock.lock()
	var first := not _warned.has(key)
	_warned[key] = true
	_lock.unlock()
	if first:
		push_warning(text)


## A texture from the archives, decoded and uploaded once.
func texture(name: String, held: Array) -> Texture2D:
	if name.is_empty():
		return null
	var key := "texture:" + name.to_lower()
	held.append(key)
	return acquire(key, func():
		var image: Image = BLPLoader.new().load_image_from_bytes(_mpq.read_file(name.replace("/", "\\")))
		if image == null:
			warn_once(key, "IronquayMapStreamer: texture %s cannot be read; drawn without it" % name)
			return [null, []]
		image.generate_mipmaps()
		render_lock.lock()
		var made := ImageTexture.create_from_image(image)
		render_lock.unlock()
		return [made, []])


## A texture's decoded image (for baking), shared the same way.
func image(name: String, held: Array) -> Image:
	var key := "image:" + name.to_lower()
	held.append(key)
	return acquire(key, func():
		var decoded: Image = BLPLoader.new().load_image_from_bytes(_mpq.read_file(name.replace("/", "\\")))
		if decoded == null:
			warn_once(key, "IronquayMapStreamer: texture %s cannot be read; the ground is drawn without it" % name)
		return [decoded, []])
