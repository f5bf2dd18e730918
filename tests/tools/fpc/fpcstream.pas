{ Writes and reads component streams with Free Pascal's own streaming, the
  reference the codec's tests compare with.
    fpcstream write OUTDIR   writes fixture.tpl (zlib: the component, then the
                             bytes "AFTER"), fixture.raw (the bare component)
                             and props.raw (a bare property list of values)
    fpcstream read FILE      reads FILE (zlib) into a TFixture, skipping only
                             unknown properties, and prints Name=value lines }
program fpcstream;

{$mode objfpc}{$H+}

uses
  Classes, SysUtils, zstream;

type
  TUnits = (uMM, uCM, uInch);
  TFontStyleX = (fsBold, fsItalic, fsUnderline);
  TFontStylesX = set of TFontStyleX;

  TFixtureItem = class(TCollectionItem)
  private
    FCaption: AnsiString;
    FValue: Integer;
  published
    property Caption: AnsiString read FCaption write FCaption;
    property Value: Integer read FValue write FValue;
  end;

  TFixture = class(TComponent)
  private
    FText, FLong, FLatin: AnsiString;
    FTitle: UnicodeString;
    FCount: Integer;
    FBig: Int64;
    FFlag: Boolean;
    FUnits: TUnits;
    FStyle: TFontStylesX;
    FScale: Double;
    FItems: TCollection;
    FSingleVal: Single;
    FCurrVal: Currency;
    FDateVal: TDateTime;
    FWideVal: WideString;
    FBlob: AnsiString;
    FWithDefined: Boolean;
    procedure ReadSingle(Reader: TReader);
    procedure WriteSingle(Writer: TWriter);
    procedure ReadCurr(Reader: TReader);
    procedure WriteCurr(Writer: TWriter);
    procedure ReadDate(Reader: TReader);
    procedure WriteDate(Writer: TWriter);
    procedure ReadWide(Reader: TReader);
    procedure WriteWide(Writer: TWriter);
    procedure ReadList(Reader: TReader);
    procedure WriteList(Writer: TWriter);
    procedure ReadBlob(Stream: TStream);
    procedure WriteBlob(Stream: TStream);
  protected
    procedure DefineProperties(Filer: TFiler); override;
    procedure GetChildren(Proc: TGetChildProc; Root: TComponent); override;
  public
    constructor Create(AOwner: TComponent); override;
    destructor Destroy; override;
  published
    property Text: AnsiString read FText write FText;
    property Long: AnsiString read FLong write FLong;
    property Latin: AnsiString read FLatin write FLatin;
    property Title: UnicodeString read FTitle write FTitle;
    property Count: Integer read FCount write FCount;
    property Big: Int64 read FBig write FBig;
    property Flag: Boolean read FFlag write FFlag;
    property Units: TUnits read FUnits write FUnits;
    property Style: TFontStylesX read FStyle write FStyle;
    property Scale: Double read FScale write FScale;
    property Items: TCollection read FItems write FItems;
  end;

  TChildFixture = class(TComponent)
  private
    FTag2: Integer;
  published
    property Tag2: Integer read FTag2 write FTag2;
  end;

  TSkipper = class
    procedure NotFound(Reader: TReader; Instance: TPersistent; var PropName: string;
      IsPath: Boolean; var Handled, Skip: Boolean);
  end;

constructor TFixture.Create(AOwner: TComponent);
begin
  inherited Create(AOwner);
  FItems := TCollection.Create(TFixtureItem);
end;

destructor TFixture.Destroy;
begin
  FItems.Free;
  inherited Destroy;
end;

procedure TFixture.ReadSingle(Reader: TReader); begin FSingleVal := Reader.ReadSingle; end;
procedure TFixture.WriteSingle(Writer: TWriter); begin Writer.WriteSingle(FSingleVal); end;
procedure TFixture.ReadCurr(Reader: TReader); begin FCurrVal := Reader.ReadCurrency; end;
procedure TFixture.WriteCurr(Writer: TWriter); begin Writer.WriteCurrency(FCurrVal); end;
procedure TFixture.ReadDate(Reader: TReader); begin FDateVal := Reader.ReadDate; end;
procedure TFixture.WriteDate(Writer: TWriter); begin Writer.WriteDate(FDateVal); end;
procedure TFixture.ReadWide(Reader: TReader); begin FWideVal := Reader.ReadWideString; end;
procedure TFixture.WriteWide(Writer: TWriter); begin Writer.WriteWideString(FWideVal); end;

procedure TFixture.ReadList(Reader: TReader);
begin
  Reader.ReadListBegin;
  while not Reader.EndOfList do
    Reader.Driver.SkipValue;
  Reader.ReadListEnd;
end;

procedure TFixture.WriteList(Writer: TWriter);
begin
  Writer.WriteListBegin;
  Writer.WriteInteger(1);
  Writer.WriteString('two');
  Writer.WriteBoolean(True);
  Writer.WriteListEnd;
end;

procedure TFixture.ReadBlob(Stream: TStream);
begin
  SetLength(FBlob, Stream.Size);
  if Stream.Size > 0 then
    Stream.ReadBuffer(FBlob[1], Stream.Size);
end;

procedure TFixture.WriteBlob(Stream: TStream);
begin
  if Length(FBlob) > 0 then
    Stream.WriteBuffer(FBlob[1], Length(FBlob));
end;

procedure TFixture.DefineProperties(Filer: TFiler);
begin
  inherited DefineProperties(Filer);
  Filer.DefineProperty('SingleVal', @ReadSingle, @WriteSingle, FWithDefined);
  Filer.DefineProperty('CurrVal', @ReadCurr, @WriteCurr, FWithDefined);
  Filer.DefineProperty('DateVal', @ReadDate, @WriteDate, FWithDefined);
  Filer.DefineProperty('WideVal', @ReadWide, @WriteWide, FWithDefined);
  Filer.DefineProperty('ListVal', @ReadList, @WriteList, FWithDefined);
  Filer.DefineBinaryProperty('Blob', @ReadBlob, @WriteBlob, FWithDefined);
end;

procedure TFixture.GetChildren(Proc: TGetChildProc; Root: TComponent);
var
  I: Integer;
begin
  for I := 0 to ComponentCount - 1 do
    Proc(Components[I]);
end;

procedure TSkipper.NotFound(Reader: TReader; Instance: TPersistent; var PropName: string;
  IsPath: Boolean; var Handled, Skip: Boolean);
begin
  Skip := True;
end;

function Fixture: TFixture;
var
  Item: TFixtureItem;
  Child: TChildFixture;
begin
  Result := TFixture.Create(nil);
  Result.Name := 'Fixture1';
  Result.Text := 'plain';
  Result.Long := StringOfChar('L', 300);
  Result.Latin := 'caf'#$E9;
  Result.Count := -70000;
  Result.Big := Int64(1) shl 40;
  Result.Flag := True;
  Result.Units := uInch;
  Result.Style := [fsBold, fsUnderline];
  Result.Scale := 0.1;
  Item := Result.Items.Add as TFixtureItem;
  Item.Caption := 'first';
  Item.Value := 300;
  Item := Result.Items.Add as TFixtureItem;
  Item.Value := -2;
  Result.FWithDefined := True;
  Result.FSingleVal := 2.5;
  Result.FCurrVal := 12.3456;
  Result.FDateVal := 45000.25;
  Result.FWideVal := WideString(#$4E00'x');
  Result.FBlob := #0#1#2#$FF;
  Child := TChildFixture.Create(Result);
  Child.Name := 'Child1';
  Child.Tag2 := 7;
end;

procedure WriteFixtures(const Dir: string);
var
  F: TFixture;
  Raw: TFileStream;
  Z: TCompressionStream;
  After: AnsiString;
  W: TWriter;
begin
  F := Fixture;
  try
    Raw := TFileStream.Create(Dir + '/fixture.tpl', fmCreate);
    try
      Z := TCompressionStream.Create(cldefault, Raw);
      try
        Z.WriteComponent(F);
        After := 'AFTER';
        Z.WriteBuffer(After[1], Length(After));
      finally
        Z.Free;
      end;
    finally
      Raw.Free;
    end;
    Raw := TFileStream.Create(Dir + '/fixture.raw', fmCreate);
    try
      Raw.WriteComponent(F);
    finally
      Raw.Free;
    end;
    Raw := TFileStream.Create(Dir + '/props.raw', fmCreate);
    try
      W := TWriter.Create(Raw, 4096);
      try
        W.WriteListBegin;
        W.Driver.BeginProperty('I8'); W.WriteInteger(-5);
        W.Driver.BeginProperty('I16'); W.WriteInteger(1000);
        W.Driver.BeginProperty('I32'); W.WriteInteger(-100000);
        W.Driver.BeginProperty('I64'); W.WriteInteger(Int64(-1) shl 40);
        W.Driver.BeginProperty('Ext'); W.WriteFloat(-1.5);
        W.Driver.BeginProperty('Sgl'); W.WriteSingle(0.25);
        W.Driver.BeginProperty('Cur'); W.WriteCurrency(-0.0001);
        W.Driver.BeginProperty('Dat'); W.WriteDate(1.5);
        W.Driver.BeginProperty('Str'); W.WriteString('abc');
        W.Driver.BeginProperty('LStr'); W.WriteString(StringOfChar('z', 256));
        W.Driver.BeginProperty('WStr'); W.WriteWideString(WideString(#$00E9#$4E8C));
        W.Driver.BeginProperty('Id'); W.WriteIdent('recPCenter');
        W.Driver.BeginProperty('F'); W.WriteBoolean(False);
        W.Driver.BeginProperty('T'); W.WriteBoolean(True);
        W.Driver.BeginProperty('Nil'); W.WriteIdent('nil');
        W.WriteListEnd;
      finally
        W.Free;
      end;
    finally
      Raw.Free;
    end;
  finally
    F.Free;
  end;
end;

function Hex(const S: AnsiString): string;
var
  I: Integer;
begin
  Result := '';
  for I := 1 to Length(S) do
    Result := Result + LowerCase(IntToHex(Ord(S[I]), 2));
end;

procedure ReadFixture(const FileName: string);
var
  F: TFixture;
  Raw: TFileStream;
  Z: TDecompressionStream;
  R: TReader;
  S: TSkipper;
  I, St: Integer;
  Fmt: TFormatSettings;
begin
  Fmt := DefaultFormatSettings;
  Fmt.DecimalSeparator := '.';
  F := TFixture.Create(nil);
  S := TSkipper.Create;
  Raw := TFileStream.Create(FileName, fmOpenRead);
  Z := TDecompressionStream.Create(Raw);
  R := TReader.Create(Z, 1);
  try
    R.OnPropertyNotFound := @S.NotFound;
    R.ReadRootComponent(F);
    WriteLn('Name=', F.Name);
    WriteLn('Text=', F.Text);
    WriteLn('Long=', Hex(F.Long));
    WriteLn('Latin=', Hex(F.Latin));
    WriteLn('Title=', Hex(UTF8Encode(F.Title)));
    WriteLn('Count=', F.Count);
    WriteLn('Big=', F.Big);
    WriteLn('Flag=', F.Flag);
    WriteLn('Units=', Ord(F.Units));
    St := 0;
    if fsBold in F.Style then St := St or 1;
    if fsItalic in F.Style then St := St or 2;
    if fsUnderline in F.Style then St := St or 4;
    WriteLn('Style=', St);
    WriteLn('Scale=', FloatToStrF(F.Scale, ffGeneral, 17, 0, Fmt));
    for I := 0 to F.Items.Count - 1 do
      WriteLn('Item=', TFixtureItem(F.Items.Items[I]).Caption, ',', TFixtureItem(F.Items.Items[I]).Value);
  finally
    R.Free;
    Z.Free;
    Raw.Free;
    S.Free;
    F.Free;
  end;
end;

begin
  RegisterClasses([TFixture, TChildFixture]);
  if (ParamCount = 2) and (ParamStr(1) = 'write') then
    WriteFixtures(ParamStr(2))
  else if (ParamCount = 2) and (ParamStr(1) = 'read') then
    ReadFixture(ParamStr(2))
  else begin
    WriteLn(StdErr, 'usage: fpcstream write OUTDIR | fpcstream read FILE');
    Halt(1);
  end;
end.
