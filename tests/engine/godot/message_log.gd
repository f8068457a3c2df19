extends Logger
## Collects what the engine logs while recording is on: prints, warnings and errors as [channel, text]
## pairs, in the order they were logged. Loggers are called from whichever thread logs, hence the lock.

var _lock := Mutex.new()
var _recording := false
var _messages: Array = []


func start() -> void:
	_lock.lock()
	_messages = []
	_recording = true
	_lock.unlock()


## Stops recording and returns what was logged since start().
func take() -> Array:
	_lock.lock()
	var taken := _messages
	_messages = []
	_recording = false
	_lock.unlock()
	return taken


func _log_message(message: String, error: bool) -> void:
	_add("error" if error else "print", message.trim_suffix("\n"))


func _log_error(_function: String, _file: String, _line: int, code: String, rationale: String,
		_editor_notify: bool, error_type: int, _script_backtraces: Array[ScriptBacktrace]) -> void:
	# An error raised with a message carries it as the rationale; one raised by a condition, as the code.
	var text := rationale if not rationale.is_empty() else code
	var channel := "warning" if error_type == ERROR_TYPE_WARNING else "error"
	_add(channel, text)


func _add(channel: String, text: String) -> void:
	_lock.lock()
	if _recording:
		_messages.append([channel, text])
	_lock.unlock()
