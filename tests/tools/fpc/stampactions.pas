{ Writes stamp on-click action lists with Free Pascal's own streaming, the
  reference the action-list tests compare with.
    stampactions write OUTDIR WAVFILE
  writes uri.bin, js.bin, all.bin (plain lists), sound.bin (the embed flag,
  a sound action naming WAVFILE, then the file as int32 size + bytes) and
  unknown.bin (an action with a property the program does not know). }
program stampactions;

{$mode objfpc}{$H+}

uses
  Classes, SysUtils;

type
  TPDFActionTriggerType = (ttMouseUp, ttMouseDown, ttMouseEnter, ttMouseExit, ttOnFocus, ttOnBlur);

  TAction = class(TPersistent)
  private
    FTrigger: TPDFActionTriggerType;
  public
    Kind: Byte;
  published
    property ActionTriggerType: TPDFActionTriggerType read FTrigger write FTrigger;
  end;

  TURIAction = class(TAction)
  private
    FURI: UnicodeString;
  published
    property URI: UnicodeString read FURI write FURI;
  end;

  TJSAction = class(TAction)
  private
    FScript: UnicodeString;
    FTitle: AnsiString;
    function GetTitle: AnsiString;
    procedure SetTitle(const Value: AnsiString);
  published
    property Script: UnicodeString read FScript write FScript;
    property Title: AnsiString read GetTitle write SetTitle;
  end;

  TSoundAction = class(TAction)
  private
    FSound: UnicodeString;
  published
    property SoundFilename: UnicodeString read FSound write FSound;
  end;

  // A URI action of a later program: one property more.
  TNewerURIAction = class(TURIAction)
  private
    FTarget: Integer;
  published
    property NewWindow: Integer read FTarget write FTarget;
  end;

  TWriterAccess = class(TWriter);

function TJSAction.GetTitle: AnsiString; begin Result := FTitle; end;
procedure TJSAction.SetTitle(const Value: AnsiString); begin FTitle := Value; end;

procedure WriteList(const FileName: string; const Actions: array of TAction; Embed: Boolean;
  const WavFile: string);
var
  F: TFileStream;
  W: TWriter;
  I: Integer;
  Data: TFileStream;
  Size: LongInt;
begin
  F := TFileStream.Create(FileName, fmCreate);
  try
    W := TWriter.Create(F, 4096);
    try
      if Embed then
        W.WriteBoolean(True);
      W.WriteListBegin;
      for I := 0 to High(Actions) do begin
        W.WriteInteger(Actions[I].Kind);
        W.WriteListBegin;
        TWriterAccess(W).WriteProperties(Actions[I]);
        W.WriteListEnd;
      end;
      W.WriteListEnd;
    finally
      W.Free;
    end;
    if Embed then
      for I := 0 to High(Actions) do
        if Actions[I] is TSoundAction then begin
          Data := TFileStream.Create(WavFile, fmOpenRead or fmShareDenyWrite);
          try
            Size := Data.Size;
            F.WriteBuffer(Size, 4);
            F.CopyFrom(Data, Size);
          finally
            Data.Free;
          end;
        end;
  finally
    F.Free;
  end;
end;

var
  Dir, Wav: string;
  U: TURIAction;
  J: TJSAction;
  S: TSoundAction;
  N: TNewerURIAction;
begin
  if (ParamCount <> 3) or (ParamStr(1) <> 'write') then begin
    WriteLn(StdErr, 'usage: stampactions write OUTDIR WAVFILE');
    Halt(1);
  end;
  Dir := ParamStr(2);
  Wav := ParamStr(3);
  U := TURIAction.Create;
  U.Kind := 0;
  U.ActionTriggerType := ttMouseDown;
  U.URI := 'https://example.com/caf' + UnicodeString(#$00E9) + '?q=' + UnicodeString(#$4E00);
  J := TJSAction.Create;
  J.Kind := 1;
  J.ActionTriggerType := ttMouseEnter;
  J.Script := 'app.alert("' + UnicodeString(#$00FC) + 'ber");';
  J.Title := 'Greeting';
  S := TSoundAction.Create;
  S.Kind := 2;
  S.ActionTriggerType := ttOnBlur;
  S.SoundFilename := UnicodeString(Wav);
  N := TNewerURIAction.Create;
  N.Kind := 0;
  N.URI := 'https://example.org/';
  N.NewWindow := 1;
  WriteList(Dir + '/uri.bin', [U], False, '');
  WriteList(Dir + '/js.bin', [J], False, '');
  WriteList(Dir + '/all.bin', [U, J, S], False, '');
  WriteList(Dir + '/sound.bin', [S], True, Wav);
  WriteList(Dir + '/unknown.bin', [N, J], False, '');
end.
